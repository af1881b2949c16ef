// The main window's search over 1000 simulated devices, in real time: the
// time from the end of the search's 3000 ms wait to a filled and painted
// table, and the program's resident memory with those rows.
//
// Prints BENCH table_fill_ms (worst of the rounds) and table_rss_MB.

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/check_list_ctrl.h"
#include "app/maintenance_tool_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/fw_updater.h"

namespace {

constexpr uint32_t kDevices = 1000;
constexpr int kRounds = 3;

double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "table_bench: needs the test network: %s\n", reason.c_str());
    return 77;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  platform::SetTimeScale(1.0);

  sim::Simulator simulator;
  if (!simulator.Start(sim::MakePlant(kDevices, sim::PlantAddress(0, 0)), 1.0)) {
    std::fprintf(stderr, "table_bench: the simulator did not start\n");
    return 1;
  }
  CSettings settings("/nonexistent/settings.ini");
  CFWUpdater updater;
  CUnicastIPChecker checker(&updater);
  MaintenanceToolDlg window(updater, checker, settings);
  window.show();

  uint64_t worst = 0;
  uint32_t rows = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) window.OnSearch();
    // The posted search request runs here, then the table paints.
    QCoreApplication::sendPostedEvents();
    uint64_t paintStart = platform::MonotonicMs();
    window.List()->viewport()->repaint();
    uint64_t paintMs = platform::MonotonicMs() - paintStart;
    worst = std::max<uint64_t>(worst, window.LastSearch().fillMs + paintMs);
    rows = static_cast<uint32_t>(window.Table().RowCount());
  }
  QCoreApplication::processEvents();
  std::printf("BENCH table_rows %u rows (of %u simulated)\n", rows, kDevices);
  std::printf("BENCH table_fill_ms %llu ms (end of the wait to a painted table, worst of %d)\n",
              static_cast<unsigned long long>(worst), kRounds);
  std::printf("BENCH table_rss_MB %.1f MB (with %u rows)\n", ResidentMegabytes(), rows);
  return 0;
}
