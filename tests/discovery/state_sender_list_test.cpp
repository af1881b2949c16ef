/*
 * Runs a sender list over an adapter list with no entries and checks that it holds no senders and
 * that its first search still takes a full wait before finding nothing. The fake adapter list is
 * passed to the sender list, Build comes before Search, and Search is called first with false and
 * then with true. The fixture shortens the time scale for each test and puts it back to 1.0
 * afterwards, because tests in the same process share that setting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "discovery/state_sender_list.h"
#include "platform/nic_properties.h"
#include "platform/time_scale.h"

namespace {

// An adapter list of the test's choosing.
class FakeAdapters : public CNICProperties {
 public:
  explicit FakeAdapters(std::vector<std::string> descriptions)
      : descriptions_(std::move(descriptions)) {}
  uint32_t GetOwnAddress() override { return 0; }
  bool GetAdapter(uint32_t index, uint32_t nameSize, char* name, uint32_t descriptionSize,
                  char* description, char* addressText, uint32_t& interfaceIndex) override {
    // An index equal to the count already ends the enumeration, so an empty list fails at index 0
    // and leaves the outputs unwritten.
    if (index >= descriptions_.size()) return false;
    snprintf(name, nameSize, "fake%u", index);
    snprintf(description, descriptionSize, "%s", descriptions_[index].c_str());
    // The interface passes no size for this buffer; 16 bytes hold the longest dotted address, 15
    // characters and a NUL.
    snprintf(addressText, 16, "0.0.0.0");
    interfaceIndex = 0;
    return true;
  }
  bool Reserved3(uint32_t, uint32_t) override { return false; }
  bool Reserved4(uint32_t, uint32_t) override { return false; }
  bool Reserved5(uint32_t, uint32_t) override { return false; }
  bool Reserved6(uint32_t, uint32_t) override { return false; }
  uint32_t ResolveAddress(const char*) override { return 0; }
  bool Reserved8(uint32_t) override { return false; }
  bool Reserved9(uint32_t) override { return false; }
  bool IsLocalAddress(uint32_t) override { return false; }

 private:
  std::vector<std::string> descriptions_;
};

class ScaledTime : public testing::Test {
 protected:
  void SetUp() override { platform::SetTimeScale(0.2); }
  void TearDown() override { platform::SetTimeScale(1.0); }
};

using SenderListTest = ScaledTime;

TEST_F(SenderListTest, NoAdapterStillWaitsThenFindsNothing) {
  FakeAdapters none({});
  CxKAVStateSenderList list(&none);
  list.Build();
  EXPECT_EQ(list.SenderCount(), 0u);

  uint32_t address = 0;
  DeviceStateRecord record;
  EXPECT_FALSE(list.Search(false, address, record));  // before any search

  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(list.Search(true, address, record));
  const uint64_t elapsed = platform::MonotonicMs() - start;
  // The lower bound catches a search that returns early because it has no senders to ask.
  EXPECT_GE(elapsed, platform::ScaledMs(3000));
  EXPECT_LT(elapsed, 2 * platform::ScaledMs(3000));  // one wait, not two
}

}  // namespace
