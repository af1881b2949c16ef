// The web client and the firmware upload against the device simulator in the
// test network.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/firmware_image.h"
#include "update/fw_update_csock.h"
#include "update/web_client_simu.h"

namespace {

// The same factor goes to this process in SetUp and to the simulator in StartDevice, so the waits
// on both sides shrink together. With different factors, one side could time out while the other
// still works normally.
constexpr double kTimeScale = 0.02;
constexpr char kFileName[] = "firmware2_0_1_7.qn";

// Stands in for the campaign around an upload. It never cancels, so an upload here ends by its own
// result, and it keeps the posted texts in order, so back() is the final one.
class RecordingHost : public CxTransferHost {
 public:
  bool IsCancelRequested() override { return false; }
  // The wait goes through the platform's sleep and not a plain one, so that it follows the time
  // scale. False means the full wait passed without a cancel.
  bool WaitCancelled(uint32_t nominalMs) override {
    platform::SleepMs(nominalMs);
    return false;
  }
  void PostTransferStatus(const char* text) override { posts.push_back(text); }

  std::vector<std::string> posts;
};

// Two lower-case digits per byte, the form in which the simulator's report is compared. The digest
// is computed here from the test's own bytes, independently of the image class.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

class ClientAgainstSimulator : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    platform::SetTimeScale(kTimeScale);
  }
  // Tests that write no firmware leave path_ empty and have nothing to remove.
  void TearDown() override {
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Takes the setup by value to fill in the fixture's address, so a test names only what differs
  // from the defaults and later queries the same address_.
  bool StartDevice(sim::DeviceConfig setup) {
    setup.address = address_;
    return simulator_.Start({setup}, kTimeScale);
  }

  // Fills the file from a fixed seed: each run sends the same bytes, and a lost, repeated or
  // swapped block would show in the digest. Call it once per test, since TearDown removes only the
  // path stored last.
  std::string WriteFirmware(size_t size) {
    std::string content(size, '\0');
    uint32_t x = 12345;
    for (char& c : content) {
      // Unsigned arithmetic wraps at 32 bits by definition. The top byte is used because the low
      // bits of such a generator repeat after short periods.
      x = x * 1103515245 + 12345;
      c = static_cast<char>(x >> 24);
    }
    char path[] = "/tmp/qmt-sim-fw-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_EQ(write(fd, content.data(), size), static_cast<ssize_t>(size));
    close(fd);
    path_ = path;
    return content;
  }

  // Counts the texts that end in " %", such as "Receiving 5 %". The length test comes first
  // because size() - 2 would wrap on a shorter text.
  static size_t ProgressPosts(const std::vector<std::string>& posts) {
    size_t n = 0;
    for (const std::string& p : posts) n += p.size() >= 2 && p.compare(p.size() - 2, 2, " %") == 0;
    return n;
  }

  const uint32_t address_ = sim::PlantAddress(0, 0);
  sim::Simulator simulator_;
  std::string path_;
};

TEST_F(ClientAgainstSimulator, LoginStopStartLogout) {
  sim::DeviceConfig setup;
  setup.adminPassword = "31608+2049517";
  // The device must be measuring at the start, so that the stop and the start each change its
  // state and add up to two toggles.
  setup.measurementRunning = true;
  ASSERT_TRUE(StartDevice(setup));

  CWebClientSimu client;
  client.SetDevice(address_);
  ASSERT_TRUE(client.Login());
  ASSERT_TRUE(client.StopMeasurement());
  EXPECT_FALSE(simulator_.Query(address_).measurementRunning);
  ASSERT_TRUE(client.StartMeasurement());
  EXPECT_TRUE(simulator_.Query(address_).measurementRunning);
  EXPECT_TRUE(client.Logout());

  const sim::DeviceReport report = simulator_.Query(address_);
  EXPECT_EQ(report.logins, 1u);
  EXPECT_EQ(report.toggles, 2u);
  EXPECT_TRUE(client.IsReachable(address_));
}

TEST_F(ClientAgainstSimulator, WrongPasswordIsRefused) {
  sim::DeviceConfig setup;
  setup.adminPassword = "other";
  ASSERT_TRUE(StartDevice(setup));
  CWebClientSimu client;
  client.SetDevice(address_);
  EXPECT_FALSE(client.Login());
  EXPECT_EQ(simulator_.Query(address_).logins, 0u);
}

struct WebFaultCase {
  const char* name;
  sim::WebFault fault;
};

class WebFaultLogin : public ClientAgainstSimulator,
                      public testing::WithParamInterface<WebFaultCase> {};

// Replies that lack the markers, come too big or in pieces, or not at all, end
// the login as failed with a bounded error text.
TEST_P(WebFaultLogin, FailsCleanly) {
  sim::DeviceConfig setup;
  // The password is right, so only the web fault can make the login fail.
  setup.adminPassword = CWebClientSimu::kDefaultAdminPassword;
  setup.webFault = GetParam().fault;
  ASSERT_TRUE(StartDevice(setup));
  CWebClientSimu client;
  client.SetDevice(address_);
  EXPECT_FALSE(client.Login());
  char text[CWebClientSimu::kErrorTextSize];
  EXPECT_LT(client.GetErrorText(text), CWebClientSimu::kErrorTextSize);
  // Strictly less leaves room for the terminating zero, which matters most for LongSessionId.
  EXPECT_LT(strlen(client.SessionId()), static_cast<size_t>(CWebClientSimu::kSessionIdSize));
  EXPECT_EQ(simulator_.Query(address_).logins, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebFaultLogin,
    testing::Values(WebFaultCase{"Silent", sim::WebFault::Silent},
                    WebFaultCase{"LongSessionId", sim::WebFault::LongSessionId},
                    WebFaultCase{"HugeText", sim::WebFault::HugeText},
                    WebFaultCase{"GarbageAfterHeader", sim::WebFault::GarbageAfterHeader},
                    WebFaultCase{"Oversized", sim::WebFault::Oversized},
                    WebFaultCase{"Reset", sim::WebFault::Reset}),
    [](const testing::TestParamInfo<WebFaultCase>& info) { return std::string(info.param.name); });

TEST_F(ClientAgainstSimulator, UploadDeliversTheImage) {
  ASSERT_TRUE(StartDevice({}));
  // The odd 17 bytes make the last block a short one: in blocks of 1200 bytes, 208 full ones carry
  // 249600 and the last carries 417.
  const std::string image = WriteFirmware(250'000 + 17);
  CFwUpdateCSock sock;
  std::string refusal;
  ASSERT_TRUE(sock.SetFirmwareImage(FirmwareImage::Load(path_.c_str(), refusal), kFileName))
      << refusal;
  RecordingHost host;
  ASSERT_TRUE(sock.UploadFirmware(address_, host));
  ASSERT_FALSE(host.posts.empty());
  EXPECT_EQ(host.posts.back(), "Update finished successfully");
  // There are more blocks than percent values here, so several blocks share one value and each
  // value is posted once.
  EXPECT_EQ(ProgressPosts(host.posts), 100u);

  const sim::DeviceReport report = simulator_.Query(address_);
  EXPECT_EQ(report.uploadedFileName, kFileName);
  EXPECT_EQ(report.byteCount, image.size());
  EXPECT_EQ(report.sha256, Sha256Hex(image));
}

struct FaultCase {
  const char* name;
  // Selects the field of the setup that receives the block number; the other faults keep their
  // defaults.
  uint32_t sim::DeviceConfig::*fault;
  uint32_t block;
  bool ownText;  // the device's text instead of ours
};

class UploadFault : public ClientAgainstSimulator, public testing::WithParamInterface<FaultCase> {};

TEST_P(UploadFault, EndsAtTheBlockWithItsText) {
  const FaultCase& c = GetParam();
  sim::DeviceConfig setup;
  setup.*c.fault = c.block;
  ASSERT_TRUE(StartDevice(setup));
  // Ten blocks of 1200 bytes move the progress by ten percent each, so every accepted block gives
  // its own post. In a larger image blocks would share a percent value and the count below would
  // not hold.
  WriteFirmware(10 * 1200);
  CFwUpdateCSock sock;
  std::string refusal;
  ASSERT_TRUE(sock.SetFirmwareImage(FirmwareImage::Load(path_.c_str(), refusal), kFileName))
      << refusal;
  RecordingHost host;
  EXPECT_FALSE(sock.UploadFirmware(address_, host));

  ASSERT_FALSE(host.posts.empty());
  // Blocks count from 1 and the faulty one is not accepted: a fault at block 3 leaves two posts.
  EXPECT_EQ(ProgressPosts(host.posts), c.block - 1) << "one post per accepted block";
  const std::string& last = host.posts.back();
  // The device's wording is not fixed here. It only has to be some text that is neither a progress
  // post nor the client's own failure text.
  if (c.ownText) {
    EXPECT_NE(last, "Data transmision failed!");
    EXPECT_EQ(ProgressPosts({last}), 0u);
    EXPECT_FALSE(last.empty());
  } else {
    EXPECT_EQ(last, "Data transmision failed!");
  }
  EXPECT_EQ(simulator_.Query(address_).updatesApplied, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFault,
    testing::Values(FaultCase{"ErrorAtBlock3", &sim::DeviceConfig::errorAtBlock, 3, true},
                    FaultCase{"CloseAtBlock4", &sim::DeviceConfig::closeAtBlock, 4, false},
                    FaultCase{"StallAtBlock2", &sim::DeviceConfig::stallAtBlock, 2, false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
