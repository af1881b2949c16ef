/*
 * Checks how simulated devices are described, without starting a simulator or opening a socket.
 * Device lists go through WriteConfig and ReadConfig and must come back unchanged, while malformed
 * text must fail with an exact message. Further tests cover the values filled in for fields left
 * open and the address sequence that such defaults and whole generated plants draw on. Each test
 * builds its own devices, so none depends on another.
 */
#include "sim/device_config.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The comparison is by text, so a field that ReadConfig drops shows up only if its value here
// differs from the default. A new field needs such a value too.
TEST(DeviceConfig, ConfigRoundTripKeepsEveryField) {
  sim::DeviceConfig d;
  d.interface = "plant1";
  d.address = sim::MakeAddress(10, 202, 1, 7);
  d.hardwareType = 13;
  // Blanks separate fields, "=" ends a field's name and "%" starts an escape, so this name
  // survives only if all three are escaped.
  d.hostName = "host with blanks=and%signs";
  d.serialNumber = "42";
  d.firmwareRelease = "2.0.0.1";
  d.hardwareRelease = "";
  d.measurementRunning = false;
  d.adminPassword = "p w";
  d.answerDelayMs = 250;
  d.silent = d.noTrailer = d.wrongMagic = d.wrongVersion = d.duplicateAnswer = true;
  d.ignoresMulticast = true;
  d.trailerAddress = sim::MakeAddress(10, 202, 9, 9);
  d.claimsAddress = sim::MakeAddress(10, 202, 9, 8);
  d.floodCount = 5000;
  d.answerSource = sim::MakeAddress(192, 168, 99, 8);
  d.wrongPassword = d.refusedStop = d.refuseWhileRunning = d.neverBack = true;
  d.webFault = sim::WebFault::GarbageAfterHeader;
  d.errorAtBlock = 3;
  d.closeAtBlock = 4;
  d.stallAtBlock = 5;
  d.applyFault = sim::ApplyFault::FailsInStatus;
  d.transferErrorText = "";
  d.restartSilentMs = 1;
  d.newAddressAfterRestart = sim::MakeAddress(10, 202, 3, 3);
  d.waitsForAddress = true;
  std::string text = sim::WriteConfig({d});
  std::vector<sim::DeviceConfig> back;
  std::string error;
  ASSERT_TRUE(sim::ReadConfig(text, &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  // Writing again gives the same text: no field is lost either way.
  EXPECT_EQ(sim::WriteConfig(back), text);
  EXPECT_EQ(back[0].hostName, d.hostName);
  // An empty text must stay empty and not turn into the default on reading.
  EXPECT_EQ(back[0].transferErrorText, "");
  EXPECT_EQ(back[0].webFault, sim::WebFault::GarbageAfterHeader);
}

TEST(DeviceConfig, DefaultsFilledInOrder) {
  std::vector<sim::DeviceConfig> devices(3);
  devices[1].address = sim::PlantAddress(0, 0);  // taken: the others skip it
  devices[2].interface = "plant1";
  sim::ResolveDefaults(&devices);
  EXPECT_EQ(sim::FormatAddress(devices[0].address), "10.201.1.2");
  EXPECT_EQ(sim::FormatAddress(devices[2].address), "10.202.1.1");
  EXPECT_EQ(devices[1].serialNumber, "13172993");
  // The host name is built from the serial number, itself a default here.
  EXPECT_EQ(devices[1].hostName, "QN-13172993");
}

// Each third octet holds 254 addresses: index 253 is the last of 10.201.1, index 254 the first of
// 10.201.2.
TEST(DeviceConfig, PlantAddressesSkipHostPartsZeroAnd255) {
  EXPECT_EQ(sim::FormatAddress(sim::PlantAddress(0, 253)), "10.201.1.254");
  EXPECT_EQ(sim::FormatAddress(sim::PlantAddress(0, 254)), "10.201.2.1");
  EXPECT_EQ(sim::NextPlantAddress(sim::MakeAddress(10, 201, 1, 254)), sim::PlantAddress(0, 254));
  EXPECT_EQ(sim::FormatAddress(sim::PlantAddress(1, 0)), "10.202.1.1");
}

// Comment lines count in the numbering. A doubled address concerns two lines, so its message names
// the address instead, and it is refused even if both devices wait for it.
TEST(DeviceConfig, ConfigErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"device hardwareType=x\n", "line 1: bad field: hardwareType=x"},
      {"# comment\nmachine\n", "line 2: expected 'device'"},
      {"device address=10.201.1.1\ndevice address=10.201.1.1\n", "address 10.201.1.1 given twice"},
      {"device address=10.201.1.1 waitsForAddress=1\ndevice address=10.201.1.1 waitsForAddress=1\n",
       "address 10.201.1.1 given twice"},
      {"device hostName=%4\n", "line 1: bad escape: hostName=%4"},
      {"device webFault=Sometimes\n", "line 1: bad field: webFault=Sometimes"},
      {"device address=10.201.1.256\n", "line 1: bad field: address=10.201.1.256"},
  };
  for (const auto& c : cases) {
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    EXPECT_FALSE(sim::ReadConfig(c.text, &devices, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// The device that takes a freed address shares it with the one holding it.
TEST(DeviceConfig, DeviceWaitingForAnAddressSharesItWithItsHolder) {
  std::vector<sim::DeviceConfig> devices;
  std::string error;
  ASSERT_TRUE(
      sim::ReadConfig("device address=10.201.1.1 newAddressAfterRestart=10.201.1.9\n"
                      "device address=10.201.1.1 serialNumber=7 waitsForAddress=1\n",
                      &devices, &error))
      << error;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_FALSE(devices[0].waitsForAddress);
  EXPECT_TRUE(devices[1].waitsForAddress);
  EXPECT_EQ(devices[1].address, devices[0].address);
}

TEST(DeviceConfig, MakePlantMixesTypesOnUniqueAddresses) {
  auto plant = sim::MakePlant(1000, sim::PlantAddress(0, 0));
  std::set<uint32_t> addresses;
  std::set<std::string> serials;
  int supported = 0;
  for (const auto& d : plant) {
    addresses.insert(d.address);
    serials.insert(d.serialNumber);
    supported += d.hardwareType >= 11 && d.hardwareType <= 14;
  }
  EXPECT_EQ(addresses.size(), 1000u);
  EXPECT_EQ(serials.size(), 1000u);
  // More than half but not all devices have types 11 to 14, so a generated plant also contains
  // others.
  EXPECT_GT(supported, 500);
  EXPECT_LT(supported, 1000);
}

}  // namespace
