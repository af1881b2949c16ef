// The rule for addresses that may be devices, over a view of this PC's
// networks made by hand: one search adapter 192.168.1.10/24 (index 2), one
// 10.5.0.1/16 (index 3), a second address of this PC on a /31 link and
// loopback.
#include <gtest/gtest.h>

#include <string>

#include "discovery/device_address.h"

namespace {

constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// AddAdapter entries count as search subnets, while AddOwnAddress entries only mark addresses as
// this PC's. The tests below rely on that difference.
CLocalNetworks View() {
  CLocalNetworks networks;
  networks.AddAdapter(Address(192, 168, 1, 10), Address(255, 255, 255, 0), 2);
  networks.AddAdapter(Address(10, 5, 0, 1), Address(255, 255, 0, 0), 3);
  networks.AddOwnAddress(Address(172, 16, 0, 0), Address(255, 255, 255, 254), 0);
  networks.AddOwnAddress(Address(127, 0, 0, 1), Address(255, 0, 0, 0), 0);
  return networks;
}

struct AddressCase {
  const char* name;
  uint32_t address;
  bool mayBeDevice;
};

class MayBeDevice : public testing::TestWithParam<AddressCase> {};

// Passes the handmade view explicitly, so the result does not depend on the machine that runs the
// test.
TEST_P(MayBeDevice, FollowsTheRule) {
  EXPECT_EQ(MayBeDeviceAddress(GetParam().address, View()), GetParam().mayBeDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MayBeDevice,
    testing::Values(AddressCase{"DeviceOnTheFirstAdapter", Address(192, 168, 1, 20), true},
                    AddressCase{"DeviceBehindARouter", Address(10, 9, 8, 7), true},
                    AddressCase{"NetworkAddressOfASubnet", Address(192, 168, 1, 0), true},
                    AddressCase{"PeerOfTheSlash31Link", Address(172, 16, 0, 1), true},
                    AddressCase{"Zero", 0, false},
                    AddressCase{"ZeroNetwork", Address(0, 1, 2, 3), false},
                    AddressCase{"Loopback", Address(127, 0, 0, 1), false},
                    AddressCase{"DebianHostLoopback", Address(127, 0, 1, 1), false},
                    AddressCase{"Multicast", Address(224, 0, 5, 128), false},
                    AddressCase{"LastMulticast", Address(239, 255, 255, 255), false},
                    AddressCase{"Reserved", Address(240, 0, 0, 1), false},
                    AddressCase{"LimitedBroadcast", Address(255, 255, 255, 255), false},
                    AddressCase{"FirstAdaptersBroadcast", Address(192, 168, 1, 255), false},
                    AddressCase{"SecondAdaptersBroadcast", Address(10, 5, 255, 255), false},
                    AddressCase{"ThisPCsAdapterAddress", Address(192, 168, 1, 10), false},
                    AddressCase{"ThisPCsOtherAddress", Address(172, 16, 0, 0), false},
                    AddressCase{"JustBelowMulticast", Address(223, 255, 255, 254), true}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(LocalNetworks, AnUnknownViewAdmitsNoAddress) {
  const CLocalNetworks unknown;
  EXPECT_FALSE(unknown.Known());
  EXPECT_FALSE(MayBeDeviceAddress(Address(192, 168, 1, 20), unknown));
}

TEST(LocalNetworks, SubnetsAreThoseOfTheSearchAdapters) {
  const CLocalNetworks networks = View();
  struct Case {
    uint32_t address;
    uint32_t interfaceIndex;
    bool onAny;
    bool onThatAdapter;
  } cases[] = {
      {Address(192, 168, 1, 20), 2, true, true},
      {Address(192, 168, 1, 20), 3, true, false},  // a local subnet, but not of that adapter
      {Address(10, 5, 200, 1), 3, true, true},
      {Address(192, 168, 2, 1), 2, false, false},
      {Address(172, 16, 0, 1), 0, false, false},   // own addresses make no search subnet
      {Address(192, 168, 1, 20), 0, true, false},  // arrival not known
  };
  // The messages print addresses in hex: c0a80114 is 192.168.1.20.
  for (const Case& c : cases) {
    EXPECT_EQ(networks.IsOnLocalSubnet(c.address), c.onAny) << std::hex << c.address;
    EXPECT_EQ(networks.IsOnAdapterSubnet(c.address, c.interfaceIndex), c.onThatAdapter)
        << std::hex << c.address << " on " << c.interfaceIndex;
  }
}

// Uses the machine's real networks, so it checks only loopback. Read is asserted first, as the
// later checks mean nothing on an unfilled view.
TEST(LocalNetworks, ReadFromTheSystemKnowsLoopback) {
  CLocalNetworks networks;
  ASSERT_TRUE(networks.Read());
  EXPECT_TRUE(networks.IsOwnAddress(Address(127, 0, 0, 1)));
  EXPECT_FALSE(networks.IsOnLocalSubnet(Address(127, 0, 0, 1)));
  EXPECT_FALSE(MayBeDeviceAddress(Address(127, 0, 0, 1)));
}

}  // namespace
