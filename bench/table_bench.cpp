// The main window's search over 1000 simulated devices, in real time: the
// time from the end of the search's 3000 ms wait to a filled and painted
// table, and the program's resident memory with those rows.
//
// Prints BENCH table_rows (every simulated device must be listed),
// table_fill_ms (worst of the rounds, at most 100 ms, with a filter typed
// in), table_sort_ms (a heading's sort of the filled table and its paint,
// worst of the rounds, at most 100 ms) and table_rss_MB (at most 80 MB). The search runs on the
// window's search thread, so each round waits for that search's end (the thread gone, the indicator
// hidden).

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/check_list_ctrl.h"
#include "app/maintenance_tool_dlg.h"
#include "bench/bench_report.h"
#include "discovery/unicast_ip_checker.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/fw_updater.h"

namespace {

constexpr uint32_t kDevices = 1000;
constexpr int kRounds = 3;
constexpr uint64_t kSearchEndWaitMs = 30000;  // the search itself waits 3000
constexpr double kFillLimitMs = 100;
constexpr double kResidentLimitMB = 80;

double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Runs the window's events until a search has started and ended; false
// when it did not end in time.
bool WaitForSearchEnd(MaintenanceToolDlg& window) {
  const uint64_t deadline = platform::MonotonicMs() + kSearchEndWaitMs;
  bool started = window.Searching();
  while (platform::MonotonicMs() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (window.Searching()) started = true;
    if (started && !window.Searching() && !window.SearchIndicator()->isVisible()) return true;
  }
  return false;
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
  // A filter every row matches: each row is looked at, none is hidden.
  window.FilterField()->setText("qn-");

  bench::Report report;
  uint64_t worst = 0;
  uint64_t worstSort = 0;
  uint32_t fewest = kDevices;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) window.OnSearch();
    if (!WaitForSearchEnd(window)) {
      report.Unmeasured("table_fill_ms", "round " + std::to_string(round + 1) +
                                             ": the search did not end within 30 s");
      return report.ExitCode();
    }
    uint64_t paintStart = platform::MonotonicMs();
    window.List()->viewport()->repaint();
    uint64_t paintMs = platform::MonotonicMs() - paintStart;
    worst = std::max<uint64_t>(worst, window.LastSearch().fillMs + paintMs);
    fewest = std::min<uint32_t>(fewest, static_cast<uint32_t>(window.List()->model()->rowCount()));
    // The search brought the listed order back; sort as a heading click does.
    uint64_t sortStart = platform::MonotonicMs();
    window.List()->sortByColumn(kColumnSerial, Qt::DescendingOrder);
    window.List()->viewport()->repaint();
    worstSort = std::max<uint64_t>(worstSort, platform::MonotonicMs() - sortStart);
  }
  QCoreApplication::processEvents();
  char note[96];
  std::snprintf(note, sizeof(note), "fewest of %d searches, of %u simulated", kRounds, kDevices);
  report.AtLeast("table_rows", fewest, "rows", kDevices, note);
  std::snprintf(note, sizeof(note), "end of the wait to a painted table, worst of %d", kRounds);
  report.AtMost("table_fill_ms", static_cast<double>(worst), "ms", kFillLimitMs, note);
  std::snprintf(note, sizeof(note), "sort by a heading and paint, filter on, worst of %d", kRounds);
  report.AtMost("table_sort_ms", static_cast<double>(worstSort), "ms", kFillLimitMs, note);
  const double residentMB = ResidentMegabytes();
  std::snprintf(note, sizeof(note), "with %u rows", fewest);
  if (residentMB < 0) {
    report.Unmeasured("table_rss_MB", "no VmRSS in /proc/self/status");
  } else {
    report.AtMost("table_rss_MB", std::round(residentMB * 10) / 10, "MB", kResidentLimitMB, note);
  }
  return report.ExitCode();
}
