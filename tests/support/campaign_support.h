#pragma once

// Helpers shared by the campaign tests and the campaign benchmark: firmware
// files with known content, the records of a simulated plant as a search
// reads them, and one campaign run over the engine's rows.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/state_sender_list.h"
#include "sim/device_config.h"
#include "tests/support/device_entries.h"
#include "tests/support/recording_window.h"
#include "update/fw_updater.h"

namespace campaign {

struct FirmwareFile {
  std::string path;
  std::string sha256;  // lower-case hex
  uint64_t size = 0;
};

// Writes `size` bytes of a fixed pattern into dir/name.
inline bool WriteFirmwareFile(const std::string& dir, const std::string& name, uint64_t size,
                              FirmwareFile* file) {
  file->path = dir + "/" + name;
  file->size = size;
  FILE* out = std::fopen(file->path.c_str(), "wb");
  if (out == nullptr) return false;
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  unsigned char block[4096];
  uint64_t written = 0;
  uint32_t seed = static_cast<uint32_t>(size) ^ 0x9E3779B9u;
  while (written < size) {
    size_t n = size - written < sizeof(block) ? static_cast<size_t>(size - written) : sizeof(block);
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      block[i] = static_cast<unsigned char>(seed >> 16);
    }
    if (std::fwrite(block, 1, n, out) != n) {
      std::fclose(out);
      EVP_MD_CTX_free(sha);
      return false;
    }
    EVP_DigestUpdate(sha, block, n);
    written += n;
  }
  std::fclose(out);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(sha, digest, &digestLength);
  EVP_MD_CTX_free(sha);
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
  for (unsigned int i = 0; i < digestLength; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  file->sha256 = hex;
  return true;
}

// The records of every device that answers one multicast search.
inline std::map<uint32_t, DeviceStateRecord> SearchPlant() {
  std::map<uint32_t, DeviceStateRecord> records;
  CxKAVStateSenderList list;
  list.Build();
  uint32_t address = 0;
  DeviceStateRecord record{};
  for (bool more = list.Search(true, address, record); more;
       more = list.Search(false, address, record)) {
    records[address] = record;
  }
  return records;
}

// The entry the device table would hand to the engine for a search result.
inline DeviceEntry MakeEntry(uint32_t address, const DeviceStateRecord& record) {
  return testsupport::Entry().Address(address).Record(record).State(
      CFWUpdater::IsSupportedHardware(record.HardwareType) ? kUpdateStopMeasurement
                                                           : kUpdateNotSelected);
}

// The entries of the first `rows` devices of plant 0 as one search finds
// them, by row; false with the missing row in error.
inline bool SearchPlantEntries(uint32_t rows, std::vector<DeviceEntry>& entries,
                               std::string& error) {
  std::map<uint32_t, DeviceStateRecord> records = SearchPlant();
  for (uint32_t row = 0; row < rows; ++row) {
    auto it = records.find(sim::PlantAddress(0, row));
    if (it == records.end()) {
      error = "row " + std::to_string(row) + " not found by the search";
      return false;
    }
    entries.push_back(MakeEntry(it->first, it->second));
  }
  return true;
}

// Marks every row of the engine, the selected ones for the update, starts
// the campaign and waits (real ms) for its end.
inline bool RunCampaign(CFWUpdater& engine, RecordingWindow& window,
                        const std::set<uint32_t>& selected, uint32_t rows, int timeoutMs) {
  engine.ResetCounters();
  for (uint32_t row = 0; row < rows; ++row) engine.MarkDevice(row, selected.count(row) != 0);
  if (!engine.Start()) return false;
  return window.WaitForDone(timeoutMs);
}

// A row's status texts without the transfer's own (those between "Starting
// upload..." and the next text of the engine's).
inline std::vector<std::string> EngineTexts(const std::vector<std::string>& all) {
  static const std::set<std::string> kAfterTransfer = {
      "Upload finished", "Upload failed!", "+Cancelled by user!", "Logout", "Cancelled by user"};
  std::vector<std::string> texts;
  bool inTransfer = false;
  for (const std::string& text : all) {
    if (inTransfer && kAfterTransfer.count(text) == 0) continue;
    inTransfer = text == "Starting upload...";
    texts.push_back(text);
  }
  return texts;
}

// What EngineTexts gives for a device that updates without trouble, with
// its measurement running, and without.
inline const std::vector<std::string> kRunningTexts = {"Stopping measurement...",
                                                       "Logging in...",
                                                       "Stopping measurement...",
                                                       "Measurement stopped",
                                                       "Starting upload...",
                                                       "Upload finished",
                                                       "Waiting for device...",
                                                       "Device found",
                                                       "Login trial 1",
                                                       "Starting the measurement...",
                                                       "Restarting measurement...",
                                                       "Logout",
                                                       "Reloading device data...",
                                                       "Finished"};
inline const std::vector<std::string> kStoppedTexts = {
    "Logging in...", "Starting upload...",       "Upload finished", "Waiting for device...",
    "Device found",  "Reloading device data...", "Finished"};

// An engine that reports to window, with the plant's rows and the file chosen.
inline bool LoadEngine(CFWUpdater& engine, RecordingWindow& window, const char* adminPassword,
                       const std::vector<DeviceEntry>& entries, const std::string& firmware) {
  engine.SetWindow(&window);
  if (!engine.SetDeviceAdminPassword(adminPassword)) return false;
  for (uint32_t row = 0; row < entries.size(); ++row)
    engine.AddDevice(row, entries[row], false, true);
  return engine.CheckFirmwareFile(firmware.c_str());
}

}  // namespace campaign
