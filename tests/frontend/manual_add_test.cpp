/*
 * Checks the words shown when an address typed by hand is turned down. AddressRuleReason names the
 * rule an address breaks, IPCheckMessageFor works out that reason from the typed text, and
 * ManualAddMessage is given the reason and also names the address. The tables tie each message to
 * its result, so a change of wording has to be made here too.
 */
#include "frontend/manual_add.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/device_address.h"
#include "record_fixture.h"

namespace {

TEST(AddressRuleReason, SaysWhyAnAddressCannotBeADevice) {
  CLocalNetworks networks;
  networks.AddAdapter(Ip(10, 201, 0, 1), Ip(255, 255, 0, 0), 2);
  networks.AddOwnAddress(Ip(172, 20, 0, 5), Ip(255, 255, 255, 0), Ip(172, 20, 0, 255));
  struct Case {
    uint32_t address;
    const char* reason;  // null: may be a device
  } cases[] = {
      {Ip(127, 0, 0, 1), "a loopback address"},        {Ip(127, 9, 9, 9), "a loopback address"},
      {Ip(10, 201, 0, 1), "this PC's own address"},    {Ip(172, 20, 0, 5), "this PC's own address"},
      {Ip(10, 201, 255, 255), "a broadcast address"},  {Ip(172, 20, 0, 255), "a broadcast address"},
      {Ip(255, 255, 255, 255), "a broadcast address"}, {Ip(224, 0, 0, 1), "a multicast address"},
      {Ip(239, 255, 255, 250), "a multicast address"}, {Ip(240, 0, 0, 1), "a reserved address"},
      {Ip(0, 1, 2, 3), "a reserved address"},          {Ip(10, 201, 0, 7), nullptr},
  };
  for (const Case& c : cases) {
    const char* reason = AddressRuleReason(c.address, networks);
    // A std::string must not be built from a null pointer, so null becomes "(none)" on both sides.
    EXPECT_EQ(std::string(reason ? reason : "(none)"), std::string(c.reason ? c.reason : "(none)"))
        << std::hex << c.address;
    // The words agree with the rule every path applies.
    EXPECT_EQ(reason == nullptr, MayBeDeviceAddress(c.address, networks)) << std::hex << c.address;
  }
  CLocalNetworks unread;
  EXPECT_NE(AddressRuleReason(Ip(10, 201, 0, 7), unread), nullptr);
}

TEST(IPCheckMessageFor, AddsTheRuleReasonToAnInvalidAddress) {
  // Reasons that hold on any machine; this PC's own and its subnets'
  // broadcasts are in cli_netns_test.
  struct Case {
    IPCheckResult result;
    const char* typed;
    const char* message;
  } cases[] = {
      {IPCheckResult::InvalidAddress, "127.0.0.1", "Invalid IP address: a loopback address"},
      {IPCheckResult::InvalidAddress, "239.1.2.3", "Invalid IP address: a multicast address"},
      {IPCheckResult::InvalidAddress, "10.0.0.300", "Invalid IP address"},
      {IPCheckResult::InvalidAddress, "", "Invalid IP address"},
      {IPCheckResult::NoResponse, "127.0.0.1", "No response from specified IP address"},
      {IPCheckResult::AlreadyListed, "10.0.0.5", "IP address is already in list"},
      {IPCheckResult::Ok, "10.0.0.5", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPCheckMessageFor(c.result, c.typed), c.message) << c.typed;
  }
}

// With nothing typed, the colon is left out as well; with a reason, the address and the reason
// form one sentence.
TEST(ManualAddMessage, NamesTheAddress) {
  struct Case {
    IPCheckResult result;
    const char* typed;
    const char* reason;
    const char* message;
  } cases[] = {
      {IPCheckResult::InvalidAddress, "10.0.0.300", nullptr, "Invalid IP address: 10.0.0.300"},
      {IPCheckResult::InvalidAddress, "", nullptr, "Invalid IP address"},
      {IPCheckResult::InvalidAddress, "127.0.0.1", "a loopback address",
       "Invalid IP address: 127.0.0.1 is a loopback address"},
      {IPCheckResult::AlreadyListed, "10.0.0.5", nullptr,
       "IP address is already in list: 10.0.0.5"},
      {IPCheckResult::NoResponse, "10.0.0.5", nullptr,
       "No response from specified IP address: 10.0.0.5"},
      {IPCheckResult::NotSupported, "10.0.0.5", nullptr,
       "Hardware type is not supported: 10.0.0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManualAddMessage(c.result, c.typed, c.reason), c.message) << c.typed;
  }
}

}  // namespace
