// Address files as a user may pick them: the import reads the lines with the
// real parser and applies its rules (invalid, listed, not local, probed once).
// The checks that would need a device or the adapter list answer from the
// address itself, so the run sends nothing.
//
// Input: the file's bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "frontend/address_import.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "platform/time_scale.h"

namespace {

// Longest line the import hands on: its 22-byte line buffer less the NUL.
constexpr size_t kLongestLine = 21;

struct FileFixture {
  FileFixture() {
    platform::SetTimeScale(0.0);
    file = memfd_create("addresses", MFD_CLOEXEC);
    FUZZ_CHECK(file >= 0, "in-memory address file");
    snprintf(path, sizeof(path), "/proc/self/fd/%d", file);
  }
  ~FileFixture() { close(file); }
  int file = -1;
  char path[64] = {};
};

FileFixture& Fixture() {
  static FileFixture fixture;
  return fixture;
}

IPCheckResult AnswerFor(uint32_t address, DeviceStateRecord& record) {
  switch (address % 5) {
    case 0:
      return IPCheckResult::NoResponse;
    case 1:
      return IPCheckResult::AlreadyListed;
    case 2:
      record.HardwareType = 5;
      return IPCheckResult::NotSupported;
    default:
      record.HardwareType = 11;
      return IPCheckResult::Ok;
  }
}

}  // namespace

int FuzzAddressFile(const uint8_t* data, size_t size) {
  FileFixture& fixture = Fixture();
  if (ftruncate(fixture.file, 0) != 0 ||
      pwrite(fixture.file, data, size, 0) != static_cast<ssize_t>(size))
    return 0;

  std::set<uint32_t> probed;
  ImportChecks checks;
  checks.parse = [](const char* text) {
    FUZZ_CHECK(strnlen(text, kLongestLine + 1) <= kLongestLine, "a line longer than the buffer");
    return CUnicastIPChecker::ParseIPText(text);
  };
  checks.isKnown = [](uint32_t address) {
    FUZZ_CHECK(address != CUnicastIPChecker::kInvalidAddress, "an invalid address went on");
    return address % 7 == 0;
  };
  checks.areLocal = [](const uint32_t* addresses, size_t count, bool* local) {
    for (size_t i = 0; i < count; ++i) local[i] = addresses[i] % 3 != 0;
    return true;
  };
  checks.probe = [&probed](uint32_t address, DeviceStateRecord& record) {
    FUZZ_CHECK(address % 7 != 0 && address % 3 != 0, "a listed or remote address was probed");
    FUZZ_CHECK(probed.insert(address).second, "an address was probed twice");
    return AnswerFor(address, record);
  };

  CAddressImport import(checks);
  import.SetImportFile(fixture.path);
  import.ImportWorker();
  FUZZ_CHECK(import.Completed(), "an import that read its file did not complete");
  const ImportCounts counts = import.Counts();
  FUZZ_CHECK(counts.ImportedCount == import.GetImportResultCount(),
             "imported count and results disagree");
  for (uint32_t position = 0; position < import.GetImportResultCount(); ++position) {
    uint32_t address = 0;
    DeviceStateRecord record;
    FUZZ_CHECK(import.GetImportResult(position, address, record) && probed.count(address) == 1 &&
                   IsSupportedHardwareType(record.HardwareType),
               "an imported device that was not probed as supported");
  }
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzAddressFile)
