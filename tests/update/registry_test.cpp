/*
 * Checks how the updater keeps its devices: a device list keyed by number, and a manual list that
 * outlives the clearing of the first. Devices enter through AddDevice, whose third argument also
 * files them as manual and whose fourth lets the record refresh a manual entry with the same
 * address. The tests read the result back by key, by address or by walking the manual entries. The
 * last test works on the underlying map directly and pins down its edge cases.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/device_entries.h"
#include "update/fw_updater.h"

namespace {

// A supported device marked for the update; each test adds its address and name.
const testsupport::EntryBuilder kListed =
    testsupport::Entry().HardwareType(11).State(kUpdateStopMeasurement);

std::string HostOf(const DeviceEntry& entry) {
  return FieldText(entry.record.HostName);
}

// The second call also returns true although its entry is dropped, so the return value does not
// tell whether the device was stored. The unknown second address does.
TEST(Registry, AddDeviceKeepsTheEntryOfAKeyAlreadyListed) {
  CFWUpdater engine;
  EXPECT_TRUE(engine.AddDevice(0, kListed.Address(0x0A000001).Host("first"), false, true));
  EXPECT_TRUE(engine.AddDevice(0, kListed.Address(0x0A000002).Host("second"), false, true));
  DeviceEntry stored;
  ASSERT_TRUE(engine.GetDeviceEntry(0, stored));
  EXPECT_EQ(HostOf(stored), "first");
  EXPECT_FALSE(engine.IsKnownDevice(0x0A000002));
}

// The manual device is in both lists at first. After the clearing, its key finds nothing but its
// address is still known.
TEST(Registry, ManualDeviceStaysKnownAfterTheDeviceListIsCleared) {
  CFWUpdater engine;
  engine.AddDevice(0, kListed.Address(0x0A000001).Host("searched"), false, true);
  engine.AddDevice(1, kListed.Address(0x0A000002).Host("manual"), true, false);
  DeviceEntry stored;
  ASSERT_TRUE(engine.GetDeviceEntry(1, stored));
  EXPECT_TRUE(stored.manual);

  EXPECT_TRUE(engine.ClearDeviceList());
  EXPECT_FALSE(engine.GetDeviceEntry(1, stored));
  EXPECT_FALSE(engine.IsKnownDevice(0x0A000001));
  EXPECT_TRUE(engine.IsKnownDevice(0x0A000002));
}

// Keys are added as 7, 2, 3 but handed out as 2, 7; key 3 is not manual and is skipped.
TEST(Registry, NextManualDeviceHandsOutEachEntryOnceInKeyOrder) {
  CFWUpdater engine;
  engine.AddDevice(7, kListed.Address(0x0A000007).Host("seven"), true, false);
  engine.AddDevice(2, kListed.Address(0x0A000002).Host("two"), true, false);
  engine.AddDevice(3, kListed.Address(0x0A000003).Host("searched"), false, false);

  for (int round = 0; round < 2; ++round) {  // the first flag restarts the walk
    bool first = true;
    DeviceEntry entry;
    ASSERT_TRUE(engine.NextManualDevice(entry, first));
    EXPECT_FALSE(first);
    EXPECT_EQ(HostOf(entry), "two");
    EXPECT_TRUE(entry.manual);
    ASSERT_TRUE(engine.NextManualDevice(entry, first));
    EXPECT_EQ(HostOf(entry), "seven");
    EXPECT_FALSE(engine.NextManualDevice(entry, first));
  }
}

// Keys 5 and 4 share an address, and only key 4 turns into "fresh" although 5 was added first.
TEST(Registry, RefreshReachesOnlyTheManualEntryWithTheSmallestKey) {
  CFWUpdater engine;
  engine.AddDevice(5, kListed.Address(0x0A000009).Host("old-5"), true, false);
  engine.AddDevice(4, kListed.Address(0x0A000009).Host("old-4"), true, false);
  engine.AddDevice(6, kListed.Address(0x0A000008).Host("other"), true, false);
  engine.ClearDeviceList();

  // A search result for the shared address refreshes through AddDevice.
  engine.AddDevice(0, kListed.Address(0x0A000009).Host("fresh"), false, true);
  // Without the refresh flag the manual list is left alone.
  engine.AddDevice(1, kListed.Address(0x0A000008).Host("not-copied"), false, false);

  std::vector<std::string> hosts;
  bool first = true;
  DeviceEntry entry;
  while (engine.NextManualDevice(entry, first)) hosts.push_back(HostOf(entry));
  EXPECT_EQ(hosts, (std::vector<std::string>{"fresh", "old-5", "other"}));
}

TEST(Registry, RefreshOfAnUnknownAddressChangesNothing) {
  CFWUpdater engine;
  engine.AddDevice(0, kListed.Address(0x0A000001).Host("manual"), true, false);
  DeviceStateRecord record{};
  CopyFieldText(record.HostName, "stranger");
  engine.RefreshManualDevice(0x0A0000FF, record);
  bool first = true;
  DeviceEntry entry;
  ASSERT_TRUE(engine.NextManualDevice(entry, first));
  EXPECT_EQ(HostOf(entry), "manual");
}

TEST(Registry, SupportedHardwareIsElevenToFourteenOnly) {
  for (uint32_t type = 0; type <= 40; ++type) {
    EXPECT_EQ(CFWUpdater::IsSupportedHardware(type), type >= 11 && type <= 14) << type;
  }
  EXPECT_FALSE(CFWUpdater::IsSupportedHardware(0xFFFFFFFFu));
}

TEST(DeviceEntryMap, PositionAndSuccessorEdges) {
  DeviceEntryMap map;
  uint32_t key = 99;
  DeviceEntry out = kListed.Address(1).Host("untouched");
  EXPECT_FALSE(map.FindNext(true, 0, key, out));  // empty
  map.Insert(10, kListed.Address(10).Host("ten"));
  map.Insert(20, kListed.Address(20).Host("twenty"));

  EXPECT_FALSE(map.At(map.Count(), key, out));
  // A position past the end must leave both outputs as they were, hence the odd starting values.
  EXPECT_EQ(key, 99u);
  EXPECT_EQ(HostOf(out), "untouched");
  ASSERT_TRUE(map.At(1, key, out));
  EXPECT_EQ(key, 20u);

  EXPECT_FALSE(map.FindNext(false, 20, key, out));  // after the largest key
  // The successor is looked up from an existing key: 15 fails although 20 is larger.
  EXPECT_FALSE(map.FindNext(false, 15, key, out));  // key not in the map
  ASSERT_TRUE(map.FindNext(false, 10, key, out));
  EXPECT_EQ(HostOf(out), "twenty");
  EXPECT_FALSE(map.Update(30, out));  // Update adds nothing
  EXPECT_EQ(map.Count(), 2u);
}

}  // namespace
