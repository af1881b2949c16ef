#pragma once

// One row of a campaign against the simulator, as a named case: the status
// texts it must begin and end with, whether its transfer started and whether
// a result message came for it. Shared by the campaign binaries; the fields
// marked for one kind of binary are checked there only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "tests/support/recording_window.h"
#include "update/update_messages.h"

namespace campaign {

struct RowCase {
  const char* name = "";
  uint32_t row = 0;
  std::vector<std::string> head{};  // first status texts of the row
  std::vector<std::string> tail{};  // last status texts of the row
  bool transferStarted = true;      // "Starting upload..." among its texts
  bool result = false;              // a result message for the row
  // The result holds the record of a device never found again.
  bool emptyRecord = false;
  // For a campaign over this row alone:
  std::vector<std::string> measurement{};  // texts of the Measurement cell
  uint32_t succeeded = 0;
  uint32_t failed = 1;
  double scale = 0;        // 0: the binary's; smaller for a case that waits out a long bound
  bool restarted = false;  // the campaign restarted its measurement after the update
};

// A case shows as its name in gtest's messages.
inline void PrintTo(const RowCase& c, std::ostream* out) {
  *out << c.name;
}

inline std::string CaseName(const testing::TestParamInfo<RowCase>& info) {
  return info.param.name;
}

// What every row case checks once its campaign has ended; `address` is where
// the row's device was found. Fatal where the texts are too few to compare.
inline void ExpectRowEnd(const RowCase& c, RecordingWindow& window, uint32_t address) {
  const std::vector<std::string> texts = window.Texts(c.row);
  ASSERT_GE(texts.size(), std::max(c.head.size(), c.tail.size())) << testing::PrintToString(texts);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + c.head.size()), c.head)
      << testing::PrintToString(texts);
  EXPECT_EQ(std::vector<std::string>(texts.end() - c.tail.size(), texts.end()), c.tail)
      << testing::PrintToString(texts);
  const bool started = std::find(texts.begin(), texts.end(), "Starting upload...") != texts.end();
  EXPECT_EQ(started, c.transferStarted) << testing::PrintToString(texts);
  std::vector<UpdateResultMessage> results;
  for (const UpdateResultMessage& r : window.Results()) {
    if (r.key == c.row) results.push_back(r);
  }
  ASSERT_EQ(results.size(), c.result ? 1u : 0u);
  if (c.emptyRecord && !results.empty()) {
    EXPECT_EQ(FieldText(results[0].record.HardwareRelease), "???");
    EXPECT_EQ(FieldText(results[0].record.SerialNumber), "");
    EXPECT_EQ(uint32_t{results[0].address}, address);
  }
}

}  // namespace campaign
