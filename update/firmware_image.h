#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The firmware image of a campaign: the chosen file read once, with its
// SHA-256. Immutable and shared, so every job sends these bytes, however the
// file changes afterwards, and the whole campaign holds one copy of them.
class FirmwareImage {
 public:
  // Reads the file at path: it must be a regular file (checked on the open
  // descriptor, which never waits on a FIFO or a device), not empty, within
  // the transfer's limit, and unchanged while it was read. Null, with the
  // reason in refusal, otherwise.
  static std::shared_ptr<const FirmwareImage> Load(const char* path, std::string& refusal);
  // An image of the given bytes; for callers that hold them already.
  static std::shared_ptr<const FirmwareImage> FromBytes(std::vector<uint8_t> bytes);

  // The checks of Load on the file as it is now, without reading it; the
  // choice of a file uses them.
  static bool CheckFile(const char* path, std::string& refusal);

  const uint8_t* Data() const { return bytes_.data(); }
  uint64_t Size() const { return bytes_.size(); }
  // Lower-case hex, 64 characters.
  const std::string& Sha256() const { return sha256_; }

  explicit FirmwareImage(std::vector<uint8_t> bytes);
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

 private:
  const std::vector<uint8_t> bytes_;
  const std::string sha256_;
};

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const uint8_t* data, size_t length);
