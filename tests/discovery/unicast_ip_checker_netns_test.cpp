/*
 * Checks single addresses against simulated devices on a test network and verifies both the result
 * and the requests the devices counted. The simulator is started once and shared by the suite;
 * before each test its counters are reset and the known list and record are set up afresh. A check
 * first consults the known list, then sends a unicast request, waits, and decides from the
 * answer's source, trailer address and hardware type. The same time scale goes to the platform and
 * to the simulator, so waits and answer delays keep their proportion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "discovery/device_state_map.h"
#include "discovery/device_state_record.h"
#include "discovery/known_devices.h"
#include "discovery/state_message.h"
#include "discovery/state_sender.h"
#include "discovery/state_sender_unicast.h"
#include "discovery/unicast_ip_checker.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kScale = 0.2;

const uint32_t kSupported = sim::PlantAddress(0, 0);
const uint32_t kProfinetOld = sim::PlantAddress(0, 1);
const uint32_t kSilent = sim::PlantAddress(0, 2);
const uint32_t kListed = sim::PlantAddress(0, 3);
const uint32_t kSlow = sim::PlantAddress(0, 4);
const uint32_t kSilentAfterSlow = sim::PlantAddress(0, 5);
const uint32_t kNamesAnother = sim::PlantAddress(0, 6);
// No simulated device has this address; it appears only in the trailer of kNamesAnother.
const uint32_t kNamed = sim::MakeAddress(10, 250, 0, 9);
const uint32_t kFromSecondAddress = sim::PlantAddress(0, 7);
const uint32_t kFromBehindARouter = sim::PlantAddress(0, 8);
const uint32_t kNamesLoopback = sim::PlantAddress(0, 9);
const uint32_t kNamesThisPC = sim::PlantAddress(0, 10);
const uint32_t kThisPC = sim::MakeAddress(10, 201, 0, 1);

class KnownSet : public IKnownDevices {
 public:
  bool IsKnownDevice(uint32_t address) override { return addresses.count(address) != 0; }
  std::set<uint32_t> addresses;
};

sim::DeviceConfig Device(uint32_t address, const char* hostName) {
  sim::DeviceConfig setup;
  setup.address = address;
  setup.hostName = hostName;
  return setup;
}

class CheckerNetTest : public testing::Test {
 protected:
  // Ends the shared simulator after the suite's last test instead of leaving it to static
  // destruction.
  static void TearDownTestSuite() { simulator.reset(); }

  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    platform::SetTimeScale(kScale);
    // The network requirement comes first, so the simulator is started by the first test that gets
    // past it and then reused by the others.
    if (!simulator) {
      simulator = std::make_unique<sim::Simulator>();
      sim::DeviceConfig old = Device(kProfinetOld, "profinet-old");
      old.hardwareType = 5;
      sim::DeviceConfig silent = Device(kSilent, "silent");
      silent.silent = true;
      sim::DeviceConfig slow = Device(kSlow, "slow");
      // Longer than the 1000 ms wait of a check, so this answer arrives about 500 ms into the
      // following one.
      slow.answerDelayMs = 1500;
      sim::DeviceConfig silentAfterSlow = Device(kSilentAfterSlow, "silent-after-slow");
      silentAfterSlow.silent = true;
      sim::DeviceConfig namesAnother = Device(kNamesAnother, "names-another");
      namesAnother.trailerAddress = kNamed;
      // Both answer from another address of theirs, naming the probed one.
      sim::DeviceConfig second = Device(kFromSecondAddress, "second-address");
      second.answerSource = sim::MakeAddress(10, 201, 77, 7);
      sim::DeviceConfig routed = Device(kFromBehindARouter, "behind-a-router");
      routed.answerSource = sim::MakeAddress(192, 168, 99, 8);
      sim::DeviceConfig loopback = Device(kNamesLoopback, "names-loopback");
      loopback.trailerAddress = sim::MakeAddress(127, 0, 0, 1);
      sim::DeviceConfig thisPC = Device(kNamesThisPC, "names-this-pc");
      thisPC.trailerAddress = kThisPC;
      ASSERT_TRUE(
          simulator->Start({Device(kSupported, "supported"), old, silent, Device(kListed, "listed"),
                            slow, silentAfterSlow, namesAnother, second, routed, loopback, thisPC},
                           kScale));
    }
    // The counters live in the shared simulator, so without a reset the exact request counts would
    // include those of earlier tests.
    ASSERT_TRUE(simulator->ResetCounters());
    known.addresses = {kListed};
    // A marker that shows whether a check has written to the record.
    CopyFieldText(record.HostName, "untouched");
  }
  void TearDown() override { platform::SetTimeScale(1.0); }

  static std::unique_ptr<sim::Simulator> simulator;
  // Declared before the checker, which keeps a pointer to it, so that it is destroyed after the
  // checker.
  KnownSet known;
  CUnicastIPChecker checker{&known};
  DeviceStateRecord record{};
  uint32_t address = 0;
};

std::unique_ptr<sim::Simulator> CheckerNetTest::simulator;

TEST_F(CheckerNetTest, SupportedDeviceIsOk) {
  EXPECT_EQ(checker.CheckIPText(sim::FormatAddress(kSupported).c_str(), address, record),
            IPCheckResult::Ok);
  EXPECT_EQ(address, kSupported);
  EXPECT_EQ(FieldText(record.HostName), "supported");
  EXPECT_EQ(record.HardwareType, 11u);
  const sim::DeviceReport report = simulator->Query(kSupported);
  EXPECT_EQ(report.unicastRequests, 1u);
  ASSERT_EQ(report.requestSources.size(), 1u);
  // The request must leave from the fixed local port, not from one the system picks.
  EXPECT_EQ(report.requestSources[0].port, kUnicastLocalPort);
}

// The known list is consulted before anything is sent, so the device must not have counted a
// request of either kind.
TEST_F(CheckerNetTest, ListedAddressSendsNothing) {
  EXPECT_EQ(checker.CheckIPText(sim::FormatAddress(kListed).c_str(), address, record),
            IPCheckResult::AlreadyListed);
  EXPECT_EQ(FieldText(record.HostName), "untouched");
  const sim::DeviceReport report = simulator->Query(kListed);
  EXPECT_EQ(report.unicastRequests, 0u);
  EXPECT_EQ(report.multicastRequests, 0u);
}

TEST_F(CheckerNetTest, SilentAddressIsNoResponseAfterTheWait) {
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(checker.CheckIPText(sim::FormatAddress(kSilent).c_str(), address, record),
            IPCheckResult::NoResponse);
  // Without this bound, a check that gave up at once would pass as well.
  EXPECT_GE(platform::MonotonicMs() - start, platform::ScaledMs(1000));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(FieldText(record.HostName), "untouched");
}

// The device does answer, so its record is filled in although the result is not Ok. Hardware type
// 5 is refused, while the 11 of the supported device is accepted.
TEST_F(CheckerNetTest, UnsupportedHardwareLeavesItsRecord) {
  EXPECT_EQ(checker.CheckIP(kProfinetOld, record), IPCheckResult::NotSupported);
  EXPECT_EQ(record.HardwareType, 5u);
  EXPECT_EQ(FieldText(record.HostName), "profinet-old");
}

// The answer comes from the probed address itself, which is enough to match it, even though the
// trailer names 10.250.0.9.
TEST_F(CheckerNetTest, TrailerNamingAnotherAddressStillCounts) {
  EXPECT_EQ(checker.CheckIP(kNamesAnother, record), IPCheckResult::Ok);
  EXPECT_EQ(FieldText(record.HostName), "names-another");
}

TEST_F(CheckerNetTest, AnswerFromAnotherAddressNamingTheProbedOneCounts) {
  for (uint32_t probed : {kFromSecondAddress, kFromBehindARouter}) {
    // The marker is set again for each address, so the record of the first cannot satisfy the
    // check for the second.
    CopyFieldText(record.HostName, "untouched");
    EXPECT_EQ(checker.CheckIP(probed, record), IPCheckResult::Ok) << sim::FormatAddress(probed);
    EXPECT_NE(FieldText(record.HostName), "untouched");
  }
}

// Here the source does match the probed address, but a trailer naming loopback or this PC rules
// the answer out, unlike one naming some other device address.
TEST_F(CheckerNetTest, AnswerNamingAnAddressThatMayNotBeADeviceIsNone) {
  for (uint32_t probed : {kNamesLoopback, kNamesThisPC}) {
    EXPECT_EQ(checker.CheckIP(probed, record), IPCheckResult::NoResponse)
        << sim::FormatAddress(probed);
    // The counted request proves that the device was asked, so NoResponse comes from discarding
    // its answer.
    EXPECT_EQ(simulator->Query(probed).unicastRequests, 1u);
  }
  EXPECT_EQ(FieldText(record.HostName), "untouched");
}

// Never probed: the text is refused as invalid, the value as unanswered.
TEST_F(CheckerNetTest, AddressesThatMayNotBeDevicesAreNeverProbed) {
  // Covers loopback, this PC's own address, the subnet broadcast, multicast, the range starting
  // with 0 and the reserved range from 240.
  const char* const texts[] = {"127.0.0.1",      "127.0.1.1",   "10.201.0.1",
                               "10.201.255.255", "224.0.5.128", "239.1.2.3",
                               "0.0.0.0",        "0.1.2.3",     "240.0.0.1"};
  for (const char* text : texts) {
    EXPECT_EQ(checker.CheckIPText(text, address, record), IPCheckResult::InvalidAddress) << text;
    EXPECT_EQ(checker.CheckIP(CUnicastIPChecker::ParseIPText(text), record),
              IPCheckResult::NoResponse)
        << text;
    // A new sender for each text, so a refusal cannot be due to an address added earlier.
    CxKAVStateSenderUnicast sender(StateSenderSettings());
    EXPECT_FALSE(sender.AddTarget(CUnicastIPChecker::ParseIPText(text))) << text;
  }
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(FieldText(record.HostName), "untouched");
}

// Both checks share one local port, so the late answer reaches the second one. Neither its source
// nor its trailer fits the address being probed, so it must not count.
TEST_F(CheckerNetTest, LateAnswerIsNotCreditedToTheNextAddress) {
  EXPECT_EQ(checker.CheckIP(kSlow, record), IPCheckResult::NoResponse);
  // The slow device answers during this probe's wait, on the same local port.
  EXPECT_EQ(checker.CheckIP(kSilentAfterSlow, record), IPCheckResult::NoResponse);
  EXPECT_EQ(FieldText(record.HostName), "untouched");
  EXPECT_EQ(simulator->Query(kSlow).unicastRequests, 1u);
  EXPECT_EQ(simulator->Query(kSilentAfterSlow).unicastRequests, 1u);
}

// Three calls leave two targets, and each of these devices must count exactly one request.
TEST_F(CheckerNetTest, RepeatedTargetGetsOneRequest) {
  CxKAVStateSenderUnicast sender(StateSenderSettings());
  EXPECT_TRUE(sender.AddTarget(kSupported));
  EXPECT_FALSE(sender.AddTarget(kSupported));
  EXPECT_TRUE(sender.AddTarget(kProfinetOld));
  ASSERT_TRUE(sender.RequestState());
  // The test has to do the waiting itself, as CollectStates takes only what has already arrived.
  platform::SleepMs(1000);
  DeviceStateMap answers;
  sender.CollectStates(answers);
  EXPECT_EQ(answers.Count(), 2u);
  EXPECT_EQ(simulator->Query(kSupported).unicastRequests, 1u);
  EXPECT_EQ(simulator->Query(kProfinetOld).unicastRequests, 1u);
}

}  // namespace
