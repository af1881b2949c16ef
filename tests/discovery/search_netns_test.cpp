/*
 * Runs the device search over real sockets against simulated devices behind the adapters of a test
 * network. Each test describes its devices, starts the simulator, builds a sender list and drains
 * one or more searches into address and name pairs. Those pairs are compared in order, because
 * adapter order and the choice between rival answers are part of what is tested. The simulator's
 * reports then show what the devices received. The simulator must run before a search starts, and
 * the list must be built before it is searched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "discovery/state_message.h"
#include "discovery/state_sender.h"
#include "discovery/state_sender_list.h"
#include "discovery/unicast_ip_checker.h"
#include "loopback_peer.h"
#include "platform/factory.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

// Used for both the search and the simulator, so delays keep their relation to the search's wait:
// 3000 ms become 600 ms, and an answer delay of 500 ms becomes 100 ms.
constexpr double kScale = 0.2;
// On the first adapter's subnet; claimed through both adapters.
const uint32_t kClaimed = sim::MakeAddress(10, 201, 250, 1);

sim::DeviceConfig Device(const char* interface, uint32_t address, const char* hostName) {
  sim::DeviceConfig setup;
  setup.interface = interface;
  setup.address = address;
  setup.hostName = hostName;
  return setup;
}

// Hands back the raw result of std::system, which is 0 when the command succeeded; callers compare
// with 0 and do not decode other values.
int Shell(const std::string& command) {
  return std::system(command.c_str());
}

class SearchNetTest : public testing::Test {
 protected:
  // The network requirement comes first, so a test that cannot run here leaves before the time
  // scale is changed.
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    platform::SetTimeScale(kScale);
  }
  // The scale outlives the fixture object, so it is set back for later tests in the same process.
  // GoogleTest calls TearDown after a skipped SetUp as well.
  void TearDown() override { platform::SetTimeScale(1.0); }

  // Every entry of one search, in the order handed out.
  static std::vector<std::pair<uint32_t, std::string>> SearchAll(CxKAVStateSenderList& list) {
    // Passing true starts a new search and hands out its first entry; passing false fetches the
    // next one. The loop ends at the first false result, so a search without answers gives an
    // empty vector. Address and record are reused by each call, hence the copy into the vector
    // before the next.
    std::vector<std::pair<uint32_t, std::string>> found;
    uint32_t address = 0;
    DeviceStateRecord record;
    for (bool more = list.Search(true, address, record); more;
         more = list.Search(false, address, record))
      found.emplace_back(address, FieldText(record.HostName));
    return found;
  }

  CFactoryMaintenanceTool factory;
  sim::Simulator simulator;
};

TEST_F(SearchNetTest, FindsEveryDeviceOnceThroughBothAdapters) {
  // The expected rows and ports below assume exactly two adapters, so another layout ends the test
  // here.
  ASSERT_EQ(testnet::Pairs(), 2);
  // Both devices claim one address; the one behind the first adapter answers
  // later, so its record must win by adapter order, not by arrival.
  sim::DeviceConfig viaTool0 = Device("plant0", sim::PlantAddress(0, 2), "via-tool0");
  viaTool0.claimsAddress = kClaimed;
  viaTool0.answerDelayMs = 500;
  sim::DeviceConfig viaTool1 = Device("plant1", sim::PlantAddress(1, 1), "via-tool1");
  viaTool1.claimsAddress = kClaimed;
  // The devices are listed out of order, b0 before a1 before a0, so the expected order cannot come
  // about by simply following this list.
  ASSERT_TRUE(simulator.Start({Device("plant1", sim::PlantAddress(1, 0), "b0"),
                               Device("plant0", sim::PlantAddress(0, 1), "a1"),
                               Device("plant0", sim::PlantAddress(0, 0), "a0"), viaTool0, viaTool1},
                              kScale));

  CxKAVStateSenderList list;
  list.Build();
  ASSERT_EQ(list.SenderCount(), 2u);
  // Rows of the first adapter come before b0 of the second. The address claimed twice appears
  // once, with the name from the first adapter, and via-tool1 gets no row of its own.
  const std::vector<std::pair<uint32_t, std::string>> expected = {{sim::PlantAddress(0, 0), "a0"},
                                                                  {sim::PlantAddress(0, 1), "a1"},
                                                                  {kClaimed, "via-tool0"},
                                                                  {sim::PlantAddress(1, 0), "b0"}};
  EXPECT_EQ(SearchAll(list), expected);

  // The two claiming devices are queried by their own addresses, which the search does not list.
  // One multicast request each proves that they were asked, and that the search sent no repeats or
  // unicast requests.
  for (uint32_t address : {sim::PlantAddress(0, 0), sim::PlantAddress(1, 0),
                           sim::PlantAddress(0, 2), sim::PlantAddress(1, 1)}) {
    const sim::DeviceReport report = simulator.Query(address);
    ASSERT_TRUE(report.found) << sim::FormatAddress(address);
    EXPECT_EQ(report.multicastRequests, 1u) << sim::FormatAddress(address);
    EXPECT_EQ(report.unicastRequests, 0u);
  }
  // Each adapter's request comes from its own port.
  const sim::DeviceReport a0 = simulator.Query(sim::PlantAddress(0, 0));
  // The size checks must be assertions, since the lines after them index the first source.
  const sim::DeviceReport b0 = simulator.Query(sim::PlantAddress(1, 0));
  ASSERT_EQ(a0.requestSources.size(), 1u);
  ASSERT_EQ(b0.requestSources.size(), 1u);
  EXPECT_EQ(a0.requestSources[0].address, sim::MakeAddress(10, 201, 0, 1));
  // The local port is the base port plus the adapter's position: the first adapter sends from the
  // base port, the second from base + 1.
  EXPECT_EQ(a0.requestSources[0].port, kSearchBaseLocalPort);
  EXPECT_EQ(b0.requestSources[0].port, kSearchBaseLocalPort + 1);
}

// Answers a search must not keep, all in one search beside the devices it
// must list: each hostile device's named address, or its own, stays out.
struct HostileCase {
  // The name serves as the device's host name too, so an entry that slips into the result shows
  // which row it came from.
  const char* name;
  uint32_t trailer;       // 0: the device's own address
  uint32_t answerSource;  // 0: the device's own address
};

const HostileCase kHostile[] = {
    {"TrailerNamesLoopback", sim::MakeAddress(127, 0, 0, 1), 0},
    {"TrailerNamesThisPC", sim::MakeAddress(10, 201, 0, 1), 0},
    {"TrailerNamesThisPCsOtherAdapter", sim::MakeAddress(10, 202, 0, 1), 0},
    {"TrailerNamesTheSubnetBroadcast", sim::MakeAddress(10, 201, 255, 255), 0},
    {"TrailerNamesTheLimitedBroadcast", sim::MakeAddress(255, 255, 255, 255), 0},
    {"TrailerNamesMulticast", sim::MakeAddress(224, 0, 5, 128), 0},
    {"TrailerNamesReserved", sim::MakeAddress(240, 0, 0, 1), 0},
    {"TrailerNamesTheZeroNetwork", sim::MakeAddress(0, 0, 0, 5), 0},
    {"TrailerNamesNoLocalSubnet", sim::MakeAddress(192, 168, 50, 5), 0},
    {"OffSubnetSourceNamesAPlantAddress", 0, sim::MakeAddress(192, 168, 99, 8)},
    {"SourceOfTheOtherAdaptersSubnet", 0, sim::MakeAddress(10, 202, 77, 7)},
};

TEST_F(SearchNetTest, KeepsOnlyAnswersFromTheLinkForAddressesThatMayBeDevices) {
  ASSERT_EQ(testnet::Pairs(), 2);
  std::vector<sim::DeviceConfig> plant = {Device("plant0", sim::PlantAddress(0, 0), "a0")};
  std::vector<uint32_t> unlisted;
  // Row 0 is a0, so the eleven hostile devices take rows 1 to 11, clear of rows 100 to 103 used
  // further down.
  uint32_t row = 1;
  for (const HostileCase& c : kHostile) {
    sim::DeviceConfig hostile = Device("plant0", sim::PlantAddress(0, row++), c.name);
    hostile.trailerAddress = c.trailer;
    hostile.answerSource = c.answerSource;
    // Records the address under which the answer would be listed if it were accepted: the
    // trailer's when one is named, otherwise the device's own.
    unlisted.push_back(c.trailer != 0 ? c.trailer : hostile.address);
    plant.push_back(hostile);
  }
  // A quicker impostor behind each adapter claims a device's address; the
  // device's own, later answer must win, also across adapters.
  const uint32_t kSlow = sim::PlantAddress(0, 100);
  sim::DeviceConfig slow = Device("plant0", kSlow, "slow-a");
  // Scaled, this is 60 ms, while the impostors get no delay, so a rule of first come, first kept
  // would list them.
  slow.answerDelayMs = 300;
  sim::DeviceConfig slowOther = Device("plant1", sim::PlantAddress(1, 0), "slow-b");
  slowOther.answerDelayMs = 300;
  sim::DeviceConfig impostor = Device("plant0", sim::PlantAddress(0, 101), "impostor-a");
  impostor.claimsAddress = kSlow;
  // This impostor sits behind the first adapter and claims an address of the second. Adapter order
  // alone would prefer it, so slow-b in the result shows that the device's own answer ranks
  // higher.
  sim::DeviceConfig impostorOther = Device("plant0", sim::PlantAddress(0, 102), "impostor-b");
  impostorOther.claimsAddress = slowOther.address;
  // One host naming 500 made-up devices gets one row, not 500.
  sim::DeviceConfig flood = Device("plant0", sim::PlantAddress(0, 103), "flood");
  flood.floodCount = 500;
  for (const sim::DeviceConfig& d : {slow, slowOther, impostor, impostorOther, flood})
    plant.push_back(d);
  ASSERT_TRUE(simulator.Start(plant, kScale));

  CxKAVStateSenderList list;
  list.Build();
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {sim::PlantAddress(0, 0), "a0"},
      {kSlow, "slow-a"},
      {sim::MakeAddress(10, 201, 128, 1), "QN-FLOOD-0"},
      {sim::PlantAddress(1, 0), "slow-b"}};
  const std::vector<std::pair<uint32_t, std::string>> found = SearchAll(list);
  EXPECT_EQ(found, expected);
  // The comparison above already covers these addresses; this loop names the one that got in when
  // it fails.
  for (uint32_t address : unlisted) {
    for (const auto& entry : found) EXPECT_NE(entry.first, address) << sim::FormatAddress(address);
  }
}

// Searches one list three times. The repeated result must hold a0 once, not twice, and the device
// must have counted one request per search.
TEST_F(SearchNetTest, SecondSearchStartsAfresh) {
  ASSERT_TRUE(simulator.Start({Device("plant0", sim::PlantAddress(0, 0), "a0")}, kScale));
  CxKAVStateSenderList list;
  list.Build();
  const std::vector<std::pair<uint32_t, std::string>> one = {{sim::PlantAddress(0, 0), "a0"}};
  EXPECT_EQ(SearchAll(list), one);
  EXPECT_EQ(SearchAll(list), one);
  EXPECT_EQ(simulator.Query(sim::PlantAddress(0, 0)).multicastRequests, 2u);

  simulator.Stop();
  // With the simulator stopped, a0 from the earlier searches must not reappear. The elapsed time
  // shows that a search without answers still waits its full 3000 ms, scaled to 600.
  const uint64_t start = platform::MonotonicMs();
  EXPECT_TRUE(SearchAll(list).empty());
  EXPECT_GE(platform::MonotonicMs() - start, platform::ScaledMs(3000));
}

TEST_F(SearchNetTest, LateAnswerIsReadByTheNextSearchOfTheList) {
  sim::DeviceConfig late = Device("plant0", sim::PlantAddress(0, 0), "late");
  late.answerDelayMs = 4000;  // after the 3000 ms wait
  ASSERT_TRUE(simulator.Start({late}, kScale));
  CxKAVStateSenderList list;
  list.Build();
  EXPECT_TRUE(SearchAll(list).empty());
  // The search's 3000 ms plus this pause pass the 4000 ms delay, so the answer is already at the
  // sender's socket when the next search begins. That search's own request would again be answered
  // too late, so the row can only stem from the first request.
  platform::SleepMs(1500);
  const std::vector<std::pair<uint32_t, std::string>> found = {{sim::PlantAddress(0, 0), "late"}};
  EXPECT_EQ(SearchAll(list), found);
}

// An up interface without an IPv4 address (as a container's veth), then a
// third adapter, and the middle one described as a VMware adapter.
class ExtraAdapterNetTest : public SearchNetTest {
 protected:
  void SetUp() override {
    SearchNetTest::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the ip commands
    // would run outside the test network.
    if (IsSkipped()) return;
    ASSERT_EQ(testnet::Pairs(), 2);
    // The peer ends go to the plant, so only one end of each is here.
    ASSERT_EQ(Shell("ip link add qmtbare0 type veth peer name qmtbare1 netns " +
                    testnet::PlantNamespace() + " && ip link set dev qmtbare0 up"),
              0);
    ASSERT_EQ(Shell("ip link add qmtextra0 type veth peer name qmtextra1 netns " +
                    testnet::PlantNamespace() +
                    " && ip addr add 10.203.0.1/16 dev qmtextra0 && ip link set dev qmtextra0 up"),
              0);
    // tool1 keeps its address and stays up; only its description changes, so a search that leaves
    // it out does so because of the text.
    ASSERT_EQ(Shell("ip link set dev tool1 alias 'VMware Virtual Ethernet Adapter 8'"), 0);
  }
  // Also runs when SetUp skipped or stopped halfway, so the links may not exist; error output and
  // status of the deletions are ignored. Deleting one end of a veth pair removes its peer. The
  // alias is cleared because tool1 outlives this test.
  void TearDown() override {
    Shell("ip link del qmtbare0 2>/dev/null");
    Shell("ip link del qmtextra0 2>/dev/null");
    Shell("ip link set dev tool1 alias ''");
    SearchNetTest::TearDown();
  }
};

TEST_F(ExtraAdapterNetTest, BuildSkipsTheVMwareAdapterAndKeepsThePortGap) {
  char name[260];
  char description[260];
  char addressText[20];
  uint32_t index = 0;
  // Confirms the positions the port check depends on: tool1 at 1 and qmtextra0 at 2, with the
  // interface without an address taking neither place.
  CNICProperties* adapters = factory.GetNICProperties();
  ASSERT_TRUE(adapters->GetAdapter(1, sizeof(name), name, sizeof(description), description,
                                   addressText, index));
  ASSERT_STREQ(name, "tool1");
  ASSERT_TRUE(adapters->GetAdapter(2, sizeof(name), name, sizeof(description), description,
                                   addressText, index));
  ASSERT_STREQ(name, "qmtextra0");

  CxKAVStateSenderList list;
  list.Build();
  ASSERT_EQ(list.SenderCount(), 2u);
  EXPECT_EQ(BoundPort(list.SenderAt(0).Socket().DataSocket()), kSearchBaseLocalPort);
  // Ports follow the adapter's position, not the sender's: the second sender belongs to adapter 2
  // and uses base + 2, leaving base + 1 of the skipped adapter unused.
  EXPECT_EQ(BoundPort(list.SenderAt(1).Socket().DataSocket()), kSearchBaseLocalPort + 2);
}

TEST_F(ExtraAdapterNetTest, InterfaceWithoutAddressMakesNoAddressLocal) {
  EXPECT_FALSE(CUnicastIPChecker::IsOnLocalSubnet(sim::MakeAddress(192, 168, 2, 1)));
  EXPECT_FALSE(CUnicastIPChecker::IsOnLocalSubnet(sim::MakeAddress(8, 8, 8, 8)));
  EXPECT_TRUE(CUnicastIPChecker::IsOnLocalSubnet(sim::MakeAddress(10, 203, 7, 7)));
}

TEST_F(SearchNetTest, LocalSubnetFollowsTheAdapters) {
  const struct {
    uint32_t address;
    bool local;
  } cases[] = {{sim::MakeAddress(10, 201, 77, 1), true},
               {sim::MakeAddress(10, 202, 0, 9), true},
               {sim::MakeAddress(10, 203, 0, 1), false},
               {sim::MakeAddress(192, 168, 2, 1), false},
               {sim::MakeAddress(127, 0, 0, 1), false}};  // loopback is no adapter
  for (const auto& c : cases)
    EXPECT_EQ(CUnicastIPChecker::IsOnLocalSubnet(c.address), c.local)
        << sim::FormatAddress(c.address);
}

}  // namespace
