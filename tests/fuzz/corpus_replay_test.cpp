// Replays every committed input of every fuzz target through the target's
// entry point. A target stops the process when a property breaks, and the
// sanitizer builds of the suite check the memory use on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

struct Target {
  const char* name;  // its folder under fuzz/corpus/
  int (*entry)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"state_datagram", FuzzStateDatagram},
    {"web_reply", FuzzWebReply},
    {"transfer_reply", FuzzTransferReply},
    {"smtp_reply", FuzzSmtpReply},
    {"address_file", FuzzAddressFile},
    {"firmware_name", FuzzFirmwareName},
    {"ip_text", FuzzIpText},
    {"device_text", FuzzDeviceText},
    {"checksum_list", FuzzChecksumList},
};

// Test names and failure messages show the target by its name.
void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}

std::vector<std::filesystem::path> CorpusFiles(const std::string& target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = std::filesystem::path(QMT_FUZZ_CORPUS_DIR) / target;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryInputPasses) {
  const std::vector<std::filesystem::path> files = CorpusFiles(GetParam().name);
  ASSERT_FALSE(files.empty()) << "no inputs in fuzz/corpus/" << GetParam().name;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream stream(file, std::ios::binary);
    ASSERT_TRUE(stream) << "cannot read " << file;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(stream),
                                  std::istreambuf_iterator<char>()};
    EXPECT_EQ(GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
