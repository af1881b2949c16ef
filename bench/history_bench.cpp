// The campaign history on disk, as the programs use it:
//  - what recording adds to a campaign: one device's record with its texts,
//    committed (synchronous=FULL), mean and worst over 500 devices;
//  - with 10,000 campaigns of 100 devices: qmt history (open, list, format),
//    history show ID and history device SERIAL, and the file's size.
// The large file is made once under build/ (QMT_BUILD_DIR) and kept, since
// making it takes minutes; QMT_HISTORY_BENCH_CAMPAIGNS makes a smaller one.
//
// Prints BENCH history_record_ms_per_device, history_record_worst_ms,
// history_list_ms, history_show_ms, history_device_ms, history_file_MB.

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/history_rows.h"
#include "frontend/row_output.h"
#include "history/history_db.h"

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
  history::CampaignRecord campaign;
  campaign.startTime = StartOf(index);
  campaign.operatorName = "maint";
  campaign.hostName = "engineering-pc";
  campaign.program = "qmt";
  campaign.programVersion = "1.0.0";
  campaign.firmwareFile = "firmware2_0_0_0.qn";
  campaign.firmwareSize = 4194304;
  campaign.firmwareSha256 = std::string(64, 'c');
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

}  // namespace

int main() {
  const char* build = std::getenv("QMT_BUILD_DIR");
  const std::string root = build && build[0] ? build : ".";
  std::string error;

  // Recording: a fresh file, one campaign, each device as it ends.
  const std::string recordFolder = root + "/bench-history-record";
  std::system(("rm -rf '" + recordFolder + "'").c_str());
  {
    history::CHistory db;
    if (!db.Open(recordFolder, true, true, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    history::CampaignRecord campaign;
    campaign.startTime = StartOf(0);
    std::vector<history::DeviceRecord> devices;
    for (int d = 0; d < kRecordDevices; ++d) {
      history::DeviceRecord pending = Device(0, d);
      pending.endState.clear();
      devices.push_back(pending);
    }
    if (!db.BeginCampaign(campaign, devices, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    double total = 0, worst = 0;
    for (int d = 0; d < kRecordDevices; ++d) {
      const Clock::time_point start = Clock::now();
      if (!db.RecordDevice(campaign.id, static_cast<size_t>(d), Device(0, d), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      const double ms = MsSince(start);
      total += ms;
      worst = std::max(worst, ms);
    }
    std::printf("BENCH history_record_ms_per_device %.2f ms %d texts each, committed, limit 5\n",
                total / kRecordDevices, kTextsPerDevice);
    std::printf("BENCH history_record_worst_ms %.2f ms of %d devices\n", worst, kRecordDevices);
  }
  std::system(("rm -rf '" + recordFolder + "'").c_str());

  const char* wanted = std::getenv("QMT_HISTORY_BENCH_CAMPAIGNS");
  const int campaigns = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 10000;
  const std::string folder = root + "/bench-history-" + std::to_string(campaigns);
  if (CountCampaigns(folder) != campaigns) {
    std::system(("rm -rf '" + folder + "'").c_str());
    history::CHistory db;
    if (!db.Open(folder, true, true, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < campaigns; ++c) {
      if (!AddCampaign(db, c, error)) {
        std::fprintf(stderr, "campaign %d: %s\n", c, error.c_str());
        return 1;
      }
    }
    std::fprintf(stderr, "made %d campaigns in %.0f s\n", campaigns, MsSince(start) / 1000);
  }

  std::vector<double> list, show, device;
  size_t listed = 0, shown = 0, found = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each figure from opening the file to the formatted table, as qmt does it.
    Clock::time_point start = Clock::now();
    {
      history::CHistory db;
      std::vector<history::CampaignRecord> rows;
      if (!db.Open(folder, false, false, error) || !db.ListCampaigns({}, rows, error)) break;
      listed = FormatAligned(CampaignLines(rows, true)).size() > 0 ? rows.size() : 0;
    }
    list.push_back(MsSince(start));
    start = Clock::now();
    {
      history::CHistory db;
      std::vector<history::DeviceRecord> rows;
      if (!db.Open(folder, false, false, error) || !db.CampaignDevices(campaigns / 2, rows, error))
        break;
      shown = FormatAligned(DeviceLines(rows, true)).size() > 0 ? rows.size() : 0;
    }
    show.push_back(MsSince(start));
    start = Clock::now();
    {
      history::CHistory db;
      std::vector<history::DeviceInCampaign> rows;
      if (!db.Open(folder, false, false, error) || !db.DeviceHistory("100777", {}, rows, error))
        break;
      found = FormatAligned(DeviceHistoryLines(rows, true)).size() > 0 ? rows.size() : 0;
    }
    device.push_back(MsSince(start));
  }
  if (list.size() != kRounds || device.size() != kRounds) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  struct stat info {};
  stat((folder + "/" + history::CHistory::kFileName).c_str(), &info);
  std::printf("BENCH history_list_ms %.1f ms %zu campaigns, best of %d, limit 200\n", Best(list),
              listed, kRounds);
  std::printf("BENCH history_show_ms %.1f ms %zu devices of one campaign, limit 50\n", Best(show),
              shown);
  std::printf("BENCH history_device_ms %.1f ms %zu entries of one serial, limit 50\n", Best(device),
              found);
  std::printf("BENCH history_file_MB %.0f MB %d campaigns x %d devices x %d texts\n",
              static_cast<double>(info.st_size) / (1024.0 * 1024.0), campaigns, kDevicesPerCampaign,
              kTextsPerDevice);
  return 0;
}
