// The campaign history on disk, as the programs use it:
//  - what recording adds to a campaign: one device's record with its texts,
//    committed (synchronous=FULL), mean and worst over 500 devices;
//  - with 10,000 campaigns of 100 devices: qmt history (open, list, format),
//    history show ID and history device SERIAL, and the file's size.
// The large file is made once under build/ (QMT_BUILD_DIR) and kept, since
// making it takes minutes; QMT_HISTORY_BENCH_CAMPAIGNS makes a smaller one.
//
// Reports through bench::Report: history_record_ms_per_device,
// history_record_worst_ms, history_list_ms, history_show_ms,
// history_device_ms, history_file_MB.

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "frontend/history_rows.h"
#include "frontend/row_output.h"
#include "history/history_db.h"
#include "tests/history/history_records.h"

namespace {

constexpr int kDevicesPerCampaign = 100;
constexpr int kTextsPerDevice = 12;
constexpr int kRecordDevices = 500;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Serials repeat across campaigns as a plant's gateways do: 2000 gateways,
// each campaign takes 100 of them.
history::DeviceRecord Device(int campaign, int position) {
  history::DeviceRecord device;
  const int gateway = (campaign * 37 + position) % 2000;
  device.serialNumber = std::to_string(100000 + gateway);
  device.hostName = "qn-hall-" + std::to_string(gateway);
  device.hardware = "HW2";
  device.addressBefore =
      "10.201." + std::to_string(gateway / 250) + "." + std::to_string(gateway % 250 + 2);
  device.addressAfter = device.addressBefore;
  device.releaseBefore = "1.3.0.12";
  device.releaseAfter = "2.0.0.0";
  device.measurementBefore = "Running";
  device.measurementAfter = "Running";
  device.endState = position % 17 == 0 ? "failed" : "finished";
  device.startTime = "2026-12-18T10:00:00.000Z";
  device.endTime = "2026-12-18T10:01:30.000Z";
  const char* steps[] = {"Logging in...",   "Stopping measurement...", "Starting upload...",
                         "Uploading 25 %",  "Uploading 50 %",          "Uploading 75 %",
                         "Upload finished", "Restarting...",           "Waiting for device...",
                         "Logging in...",   "Starting measurement...", "Finished"};
  for (int i = 0; i < kTextsPerDevice; ++i)
    device.texts.push_back({"2026-12-18T10:00:" + std::to_string(10 + i) + ".000Z",
                            i == 1 ? "Measurement" : "Status", steps[i % 12]});
  return device;
}

std::string StartOf(int campaign) {
  time_t when = 1735689600 + static_cast<time_t>(campaign) * 3600;  // hourly from 2025
  tm parts{};
  gmtime_r(&when, &parts);
  char text[40];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return text;
}

bool AddCampaign(history::CHistory& db, int index, std::string& error) {
  history::CampaignRecord campaign = historytest::MakeCampaign(StartOf(index));
  campaign.firmwareSize = 4194304;
  std::vector<history::DeviceRecord> devices;
  for (int d = 0; d < kDevicesPerCampaign; ++d) devices.push_back(Device(index, d));
  if (!db.BeginCampaign(campaign, devices, error)) return false;
  campaign.endTime = campaign.startTime;
  campaign.ending = history::kEndingFinished;
  campaign.selected = kDevicesPerCampaign;
  return db.EndCampaign(campaign, devices, error);
}

int64_t CountCampaigns(const std::string& folder) {
  history::CHistory db;
  std::string error;
  std::vector<history::CampaignRecord> list;
  if (!db.Open(folder, false, false, error) || !db.ListCampaigns({}, list, error)) return -1;
  return static_cast<int64_t>(list.size());
}

double Best(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// What recording adds to a campaign: a fresh file, one campaign, each device
// as it ends.
void MeasureRecording(const std::string& root, bench::Report& report) {
  const std::string folder = root + "/bench-history-record";
  std::system(("rm -rf '" + folder + "'").c_str());
  std::string error;
  double total = 0, worst = 0;
  bool measured = false;
  {
    history::CHistory db;
    history::CampaignRecord campaign = historytest::MakeCampaign(StartOf(0));
    std::vector<history::DeviceRecord> devices;
    for (int d = 0; d < kRecordDevices; ++d) {
      history::DeviceRecord pending = Device(0, d);
      pending.endState.clear();
      devices.push_back(pending);
    }
    if (db.Open(folder, true, true, error) && db.BeginCampaign(campaign, devices, error)) {
      measured = true;
      for (int d = 0; d < kRecordDevices && measured; ++d) {
        const Clock::time_point start = Clock::now();
        measured = db.RecordDevice(campaign.id, static_cast<size_t>(d), Device(0, d), error);
        const double ms = MsSince(start);
        total += ms;
        worst = std::max(worst, ms);
      }
    }
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  if (!measured) {
    report.Unmeasured("history_record_ms_per_device", error);
    report.Unmeasured("history_record_worst_ms", error);
    return;
  }
  report.AtMost("history_record_ms_per_device", total / kRecordDevices, "ms", 5,
                std::to_string(kTextsPerDevice) + " texts each, committed");
  report.Shown("history_record_worst_ms", worst, "ms",
               "of " + std::to_string(kRecordDevices) + " devices");
}

// The large file, made when the one kept from an earlier run does not hold
// the campaigns asked for; false with the reason when it cannot be made.
bool MakeLargeFile(const std::string& folder, int campaigns, std::string& error) {
  if (CountCampaigns(folder) == campaigns) return true;
  std::system(("rm -rf '" + folder + "'").c_str());
  history::CHistory db;
  if (!db.Open(folder, true, true, error)) return false;
  const Clock::time_point start = Clock::now();
  for (int c = 0; c < campaigns; ++c) {
    if (!AddCampaign(db, c, error)) {
      error = "campaign " + std::to_string(c) + ": " + error;
      return false;
    }
  }
  std::fprintf(stderr, "made %d campaigns in %.0f s\n", campaigns, MsSince(start) / 1000);
  return true;
}

// One listing's best time over the rounds, from opening the file to the
// formatted table as qmt does it; its rows' count in rows. False with the
// reason when a round failed.
template <typename Row, typename Query, typename Format>
bool TimeListing(const std::string& folder, Query query, Format format, double& bestMs,
                 size_t& rows, std::string& error) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const Clock::time_point start = Clock::now();
    history::CHistory db;
    std::vector<Row> found;
    if (!db.Open(folder, false, false, error) || !query(db, found, error)) return false;
    rows = FormatAligned(format(found)).size() > 0 ? found.size() : 0;
    times.push_back(MsSince(start));
  }
  bestMs = Best(times);
  return true;
}

// A listing's figure: at most limitMs when it ran and showed the rows it
// should; unmeasured otherwise.
void ReportListing(bench::Report& report, const std::string& name, bool ran, double ms, size_t rows,
                   size_t expected, double limitMs, const std::string& what,
                   const std::string& error) {
  if (!ran) {
    report.Unmeasured(name, error);
  } else if (rows != expected) {
    report.Unmeasured(name,
                      std::to_string(rows) + " " + what + " shown of " + std::to_string(expected));
  } else {
    report.AtMost(name, ms, "ms", limitMs,
                  std::to_string(rows) + " " + what + ", best of " + std::to_string(kRounds));
  }
}

void MeasureListings(const std::string& root, int campaigns, bench::Report& report) {
  const std::string folder = root + "/bench-history-" + std::to_string(campaigns);
  std::string error;
  if (!MakeLargeFile(folder, campaigns, error)) {
    for (const char* name :
         {"history_list_ms", "history_show_ms", "history_device_ms", "history_file_MB"})
      report.Unmeasured(name, error);
    return;
  }
  // Serial 100777 is gateway 777, in every campaign c where c * 37 % 2000
  // falls within 100 below it: one in twenty.
  size_t entries = 0;
  for (int c = 0; c < campaigns; ++c) entries += (777 - c * 37 % 2000 + 2000) % 2000 < 100;

  double ms = 0;
  size_t rows = 0;
  bool ran = TimeListing<history::CampaignRecord>(
      folder,
      [](history::CHistory& db, std::vector<history::CampaignRecord>& out, std::string& e) {
        return db.ListCampaigns({}, out, e);
      },
      [](const std::vector<history::CampaignRecord>& r) { return CampaignLines(r, true); }, ms,
      rows, error);
  ReportListing(report, "history_list_ms", ran, ms, rows, static_cast<size_t>(campaigns), 200,
                "campaigns", error);
  ran = TimeListing<history::DeviceRecord>(
      folder,
      [campaigns](history::CHistory& db, std::vector<history::DeviceRecord>& out, std::string& e) {
        return db.CampaignDevices(campaigns / 2, out, e);
      },
      [](const std::vector<history::DeviceRecord>& r) { return DeviceLines(r, true); }, ms, rows,
      error);
  ReportListing(report, "history_show_ms", ran, ms, rows, kDevicesPerCampaign, 50,
                "devices of one campaign", error);
  ran = TimeListing<history::DeviceInCampaign>(
      folder,
      [](history::CHistory& db, std::vector<history::DeviceInCampaign>& out, std::string& e) {
        return db.DeviceHistory("100777", {}, out, e);
      },
      [](const std::vector<history::DeviceInCampaign>& r) { return DeviceHistoryLines(r, true); },
      ms, rows, error);
  ReportListing(report, "history_device_ms", ran, ms, rows, entries, 50, "entries of one serial",
                error);

  struct stat info {};
  const std::string file = folder + "/" + history::CHistory::kFileName;
  if (stat(file.c_str(), &info) != 0) {
    report.Unmeasured("history_file_MB", file + ": " + std::strerror(errno));
    return;
  }
  report.Shown("history_file_MB", std::round(static_cast<double>(info.st_size) / (1024.0 * 1024.0)),
               "MB",
               std::to_string(campaigns) + " campaigns x " + std::to_string(kDevicesPerCampaign) +
                   " devices x " + std::to_string(kTextsPerDevice) + " texts");
}

}  // namespace

int main() {
  const char* build = std::getenv("QMT_BUILD_DIR");
  const std::string root = build && build[0] ? build : ".";
  const char* wanted = std::getenv("QMT_HISTORY_BENCH_CAMPAIGNS");
  const int campaigns = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 10000;
  bench::Report report;
  MeasureRecording(root, report);
  MeasureListings(root, campaigns, report);
  return report.ExitCode();
}
