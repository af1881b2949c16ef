#pragma once

// Helpers shared by the campaign tests and the campaign benchmark: firmware
// files with known content, the records of a simulated plant as a search
// reads them, and one campaign run over the engine's rows.

#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/state_sender_list.h"
#include "tests/update/recording_window.h"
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
  SHA256_CTX sha;
  SHA256_Init(&sha);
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
      return false;
    }
    SHA256_Update(&sha, block, n);
    written += n;
  }
  std::fclose(out);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &sha);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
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
  DeviceEntry entry;
  entry.hardwareType = record.HardwareType;
  entry.address = address;
  entry.record = record;
  entry.updateState =
      CFWUpdater::IsSupportedHardware(record.HardwareType) ? kUpdateStopMeasurement : 0;
  return entry;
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

}  // namespace campaign
