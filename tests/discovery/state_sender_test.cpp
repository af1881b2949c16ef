/*
 * Checks the exact bytes the multicast and unicast senders write, how received datagrams become
 * rows of a device map, and how that map is walked and searched. Outgoing messages are captured by
 * overriding Transmit, so those tests send nothing. The receiving tests use real loopback sockets:
 * a peer sends to the sender's bound port, the test waits until the socket is readable, and then
 * CollectStates or ReceiveCommand4Reply drains the queue. Expected bytes are written out by hand,
 * so the code under test does not supply its own answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/device_state_map.h"
#include "discovery/state_message.h"
#include "discovery/state_sender.h"
#include "discovery/state_sender_unicast.h"
#include "golden_state_bytes.h"
#include "loopback_peer.h"
#include "platform/time_scale.h"

namespace {

using testsupport::WireBytes;

constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// Keeps what would have gone out instead of sending it.
template <typename Base>
class Capturing : public Base {
 public:
  using Base::Base;
  // Copies the bytes, so a test can inspect them after the sender's call has ended, and reports
  // success so that the calling method carries on as after a real send.
  bool Transmit(const SocketBuffer& buffer) override {
    sent.emplace_back(buffer.data, buffer.data + buffer.length);
    return true;
  }
  std::vector<std::vector<uint8_t>> sent;
};

class CapturingSender : public Capturing<CxKAVStateSender> {
 public:
  CapturingSender() : Capturing(StateSenderSettings(), 0) {}
};

class CapturingUnicast : public Capturing<CxKAVStateSenderUnicast> {
 public:
  CapturingUnicast() : Capturing(StateSenderSettings()) {}
};

// Gives the golden record in host byte order. The wire bytes are copied straight over the struct,
// which works only while its layout is the packed 271-byte wire layout; ConvertRecord then swaps
// the numbers in place, with the same object as source and target.
DeviceStateRecord GoldenRecord() {
  DeviceStateRecord record;
  memcpy(&record, GoldenRecordBytes().Bytes().data(), sizeof(record));
  CStateConverter().ConvertRecord(record, record);
  return record;
}

// Both requests start with the same 8-byte header. The unicast one adds 276 zeros, which brings it
// to 284 bytes, the length of a full state message.
TEST(StateSenderTest, RequestsAreByteExact) {
  const auto request = WireBytes().Hex("096C 0002 00000002");
  CapturingSender multicast;
  ASSERT_TRUE(multicast.RequestState());
  ASSERT_EQ(multicast.sent.size(), 1u);
  EXPECT_EQ(multicast.sent[0], request.Bytes());

  CapturingUnicast unicast;
  ASSERT_TRUE(unicast.RequestState());
  ASSERT_EQ(unicast.sent.size(), 1u);
  EXPECT_EQ(unicast.sent[0], WireBytes(request).Zeros(276).Bytes());

  ASSERT_TRUE(multicast.RequestCommand4());
  EXPECT_EQ(multicast.sent[1], WireBytes().Hex("096C 0002 00000004").Bytes());
}

// SendState takes a record in host order and must turn it back into wire order, so a conversion
// missing on either side shows up as a byte difference.
TEST(StateSenderTest, SendStateWritesTheGoldenMessage) {
  CapturingSender sender;
  ASSERT_TRUE(sender.SendState(GoldenRecord(), Address(10, 0, 0, 7)));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0], GoldenStateMessageBytes().Bytes());

  // Address 0 means that no address is named: the flag and the address are zero, but the trailer
  // is still sent and the length stays 284.
  ASSERT_TRUE(sender.SendState(GoldenRecord(), 0));
  const auto& withoutAddress = sender.sent[1];
  ASSERT_EQ(withoutAddress.size(), 284u);
  // The trailer starts at 279, after the 8-byte header and the 271-byte record.
  EXPECT_EQ(std::vector<uint8_t>(withoutAddress.begin() + 279, withoutAddress.end()),
            WireBytes().Hex("00 00000000").Bytes());
}

// The blocks follow the header without gaps: block 1 at 8, block 2 at 24, block 3 at 77, block 4
// at 187, the flag and address at 195, and block 5 from 200 to 220, 221 bytes in all. Each block
// gets its own values, so a shifted or swapped block fails.
TEST(StateSenderTest, Command3MessagesPlaceEveryBlock) {
  Command3Block1 block1{{0x01020304, 0, 0, 0x0A0B0C0D}};
  Command3Block2 block2{};
  block2.byte0 = 0x77;
  block2.value49 = 0x31323334;
  Command3Block3 block3;
  memset(block3.bytes, 0x33, sizeof(block3.bytes));
  Command3Block4 block4{{0, 0x44454647}};
  Command3Block5 block5;
  memset(block5.bytes, 0x55, sizeof(block5.bytes));

  CapturingUnicast sender;
  ASSERT_TRUE(sender.SendCommand3(block1, block2, block3, block4, block5, Address(10, 0, 0, 9)));
  // The short form takes no block 5 but keeps the length of 221, so both messages can go through
  // the same checks below.
  ASSERT_TRUE(sender.SendCommand3Short(block1, block2, block3, block4, Address(10, 0, 0, 9)));
  ASSERT_EQ(sender.sent.size(), 2u);
  for (const auto& message : sender.sent) {
    ASSERT_EQ(message.size(), 221u);
    auto at = [&](size_t offset, size_t count) {
      return std::vector<uint8_t>(message.begin() + offset, message.begin() + offset + count);
    };
    EXPECT_EQ(at(0, 8), WireBytes().Hex("096C 0002 00000003").Bytes());
    EXPECT_EQ(at(8, 4), WireBytes().Hex("01020304").Bytes());
    EXPECT_EQ(at(20, 4), WireBytes().Hex("0A0B0C0D").Bytes());
    EXPECT_EQ(at(24, 1), WireBytes().Hex("77").Bytes());
    // value49 lies 49 bytes into block 2, so it fills bytes 73 to 76 and ends right before block
    // 3.
    EXPECT_EQ(at(24 + 49, 4), WireBytes().Hex("31323334").Bytes());
    EXPECT_EQ(message[77], 0x33);
    EXPECT_EQ(message[186], 0x33);
    EXPECT_EQ(at(187, 8), WireBytes().Hex("00000000 44454647").Bytes());
    EXPECT_EQ(at(195, 5), WireBytes().Hex("01 0A000009").Bytes());
  }
  EXPECT_EQ(sender.sent[0][200], 0x55);
  EXPECT_EQ(sender.sent[0][220], 0x55);
  // Where block 5 would be, the short form must send 21 zeros and no leftover memory.
  EXPECT_EQ(std::vector<uint8_t>(sender.sent[1].begin() + 200, sender.sent[1].end()),
            std::vector<uint8_t>(21, 0));
}

// The repeat comes after a different address, so comparing with the last target alone would not
// catch it.
TEST(StateSenderTest, AddTargetRefusesRepeats) {
  CapturingUnicast sender;
  EXPECT_TRUE(sender.AddTarget(Address(10, 0, 0, 1)));
  EXPECT_TRUE(sender.AddTarget(Address(10, 0, 0, 2)));
  EXPECT_FALSE(sender.AddTarget(Address(10, 0, 0, 1)));
}

// A state message as a device would send it.
WireBytes StateMessage(const char* hostName, uint32_t command = 1, uint32_t trailer = 0,
                       size_t length = 284, uint16_t version = 2) {
  // The host name starts 9 bytes into the record and fills 50, so zeros from 59 complete the 271
  // bytes. The name must not be longer than 50 characters, or the padding count in Text wraps
  // around.
  WireBytes bytes;
  bytes.Hex("096C").Be16(version).Be32(command);
  bytes.Hex("0000000B 00000000 00").Text(hostName, 50).Zeros(271 - 59);
  // The flag is set only for a nonzero trailer address. Resize comes last so that it can cut the
  // finished message: 279 removes the whole trailer, 283 just the last byte of its address.
  bytes.Byte(trailer != 0).Be32(trailer).Resize(length);
  return bytes;
}

struct Datagram {
  uint32_t source;  // a loopback address
  WireBytes bytes;
};

// The row a case expects: the address it is filed under, and the host name that tells which
// datagram filled it.
struct Stored {
  uint32_t address;
  const char* hostName;
};

// Datagrams are sent in the order listed, which matters where several compete for one row. An
// empty expected list means that nothing may be stored.
struct CollectCase {
  const char* name;
  std::vector<Datagram> datagrams;
  std::vector<Stored> expected;
};

// Two different loopback sources stand for two devices; Linux accepts any 127.x.x.x address as
// local without setting it up.
const uint32_t kDevice20 = Address(127, 0, 0, 20);
const uint32_t kDevice21 = Address(127, 0, 0, 21);

class CollectStatesTest : public testing::TestWithParam<CollectCase> {};

TEST_P(CollectStatesTest, StoresWhatCounts) {
  const CollectCase& c = GetParam();
  CxKAVStateSender sender(StateSenderSettings(), 0);
  // The port is read back from the socket, so the peers reach this sender whatever port it was
  // given.
  const uint16_t port = BoundPort(sender.Socket().DataSocket());
  ASSERT_NE(port, 0);
  for (const Datagram& datagram : c.datagrams) {
    LoopbackPeer peer(datagram.source);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.SendTo(port, datagram.bytes.Bytes()));
  }
  // CollectStates also succeeds on an empty queue, so collecting too early would look like a case
  // in which nothing was stored.
  ASSERT_TRUE(WaitReadable(sender.Socket().DataSocket()));

  DeviceStateMap map;
  EXPECT_TRUE(sender.CollectStates(map));
  // The count catches rows that should not exist; the loop below catches missing or wrongly filled
  // ones.
  ASSERT_EQ(map.Count(), c.expected.size());
  for (const Stored& stored : c.expected) {
    DeviceStateRecord record;
    ASSERT_TRUE(map.Find(stored.address, record)) << std::hex << stored.address;
    EXPECT_EQ(FieldText(record.HostName), stored.hostName);
  }
}

// A datagram needs at least 279 bytes, header plus record, along with the right magic and version.
// The row is filed under the trailer address only if the flag is set and all 284 bytes are there;
// otherwise the source address is used. So 279 and 283 bytes both file under the source even
// though an address was put in the trailer, 278 bytes are dropped, and the 784 bytes of the
// oversized case are read like 284.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, CollectStatesTest,
    testing::Values(
        CollectCase{"FirstRecordOfAnAddressStays",
                    {{kDevice20, StateMessage("first")}, {kDevice20, StateMessage("second")}},
                    {{kDevice20, "first"}}},
        CollectCase{"TrailerAddressWinsOverSource",
                    {{kDevice20, StateMessage("named", 1, Address(10, 0, 0, 7))}},
                    {{Address(10, 0, 0, 7), "named"}}},
        CollectCase{"Length279UsesSource",
                    {{kDevice20, StateMessage("short", 1, Address(10, 0, 0, 7), 279)}},
                    {{kDevice20, "short"}}},
        CollectCase{"Length283IgnoresTheCutTrailer",
                    {{kDevice20, StateMessage("cut", 1, Address(10, 0, 0, 7), 283)}},
                    {{kDevice20, "cut"}}},
        CollectCase{
            "Flag0UsesSource", {{kDevice21, StateMessage("plain")}}, {{kDevice21, "plain"}}},
        CollectCase{"ShortDatagramSkippedBeforeValid",
                    {{kDevice20, WireBytes().Hex("096C 0002 00000001").Zeros(92)},
                     {kDevice21, StateMessage("valid")}},
                    {{kDevice21, "valid"}}},
        // An empty datagram is one more foreign datagram, not the end of the
        // queue: one sent to the port must not hide the answers after it.
        CollectCase{"EmptyDatagramSkippedBeforeValid",
                    {{kDevice20, WireBytes()}, {kDevice21, StateMessage("valid")}},
                    {{kDevice21, "valid"}}},
        CollectCase{"Length278Dropped", {{kDevice20, StateMessage("tiny", 1, 0, 278)}}, {}},
        CollectCase{"Version3Dropped", {{kDevice20, StateMessage("v3", 1, 0, 284, 3)}}, {}},
        CollectCase{"WrongMagicDropped",
                    {{kDevice20, WireBytes().Hex("096D 0002 00000001").Zeros(276)}},
                    {}},
        CollectCase{"Command2And7Accepted",
                    {{kDevice20, StateMessage("two", 2)}, {kDevice21, StateMessage("seven", 7)}},
                    {{kDevice20, "two"}, {kDevice21, "seven"}}},
        // A source files one row: its first answer decides.
        CollectCase{"OneRowPerSource",
                    {{kDevice20, StateMessage("first", 1, Address(10, 0, 0, 7))},
                     {kDevice20, StateMessage("second", 1, Address(10, 0, 0, 8))},
                     {kDevice20, StateMessage("itself")}},
                    {{Address(10, 0, 0, 7), "first"}}},
        CollectCase{"OwnAnswerReplacesARowANamingTrailerMade",
                    {{kDevice20, StateMessage("impostor", 1, kDevice21)},
                     {kDevice21, StateMessage("device")}},
                    {{kDevice21, "device"}}},
        CollectCase{"NamingTrailerNeverReplacesAnOwnAnswer",
                    {{kDevice21, StateMessage("device", 1, kDevice21)},
                     {kDevice20, StateMessage("impostor", 1, kDevice21)}},
                    {{kDevice21, "device"}}},
        CollectCase{"SecondNamerOfAnAddressIsDropped",
                    {{kDevice20, StateMessage("first", 1, Address(10, 0, 0, 7))},
                     {kDevice21, StateMessage("second", 1, Address(10, 0, 0, 7))}},
                    {{Address(10, 0, 0, 7), "first"}}},
        CollectCase{"OversizedDatagramCounts",
                    {{kDevice20, WireBytes(StateMessage("long")).Zeros(500)}},
                    {{kDevice20, "long"}}}),
    [](const testing::TestParamInfo<CollectCase>& info) { return info.param.name; });

TEST(StateSenderTest, GoldenMessageArrivesWhole) {
  CxKAVStateSender sender(StateSenderSettings(), 0);
  LoopbackPeer peer(kDevice20);
  ASSERT_TRUE(
      peer.SendTo(BoundPort(sender.Socket().DataSocket()), GoldenStateMessageBytes().Bytes()));
  ASSERT_TRUE(WaitReadable(sender.Socket().DataSocket()));
  DeviceStateMap map;
  sender.CollectStates(map);
  DeviceStateRecord record;
  ASSERT_TRUE(map.Find(Address(10, 0, 0, 7), record));
  const DeviceStateRecord golden = GoldenRecord();
  // A byte comparison also covers the raw bytes behind the HardwareRelease text, where a text
  // comparison would stop at the first NUL.
  EXPECT_EQ(memcmp(&record, &golden, sizeof(record)), 0);
}

TEST(StateSenderTest, UnterminatedTextsAreTerminated) {
  WireBytes bytes;
  bytes.Hex("096C 0002 00000001 0000000B 00000000 00");
  // The 17 bytes above plus these 267 make a full message of 284. The fill also covers the
  // trailer, so the test fetches the row with Next instead of looking up an address.
  bytes.Fill('A', 271 - 9 + 5);  // every text field full, no NUL
  CxKAVStateSender sender(StateSenderSettings(), 0);
  LoopbackPeer peer(kDevice20);
  ASSERT_TRUE(peer.SendTo(BoundPort(sender.Socket().DataSocket()), bytes.Bytes()));
  ASSERT_TRUE(WaitReadable(sender.Socket().DataSocket()));
  DeviceStateMap map;
  sender.CollectStates(map);
  uint32_t address = 0;
  DeviceStateRecord record;
  ASSERT_TRUE(map.Next(false, address, record));
  // The last byte of each field is given up for the NUL, so 50 letters of host name are read back
  // as 49.
  EXPECT_EQ(strlen(record.HostName), sizeof(record.HostName) - 1);
  EXPECT_EQ(strlen(record.SerialNumber), sizeof(record.SerialNumber) - 1);
  EXPECT_EQ(strlen(record.FirmwareRelease), sizeof(record.FirmwareRelease) - 1);
  EXPECT_EQ(strlen(record.HardwareRelease), sizeof(record.HardwareRelease) - 1);
}

// How fast it returns is a figure of bench/sim_bench.cpp.
TEST(StateSenderTest, CollectWithNothingQueuedKeepsTheMap) {
  CxKAVStateSender sender(StateSenderSettings(), 0);
  DeviceStateMap map;
  // A row from before the call must survive it: CollectStates adds to the map and does not clear
  // it first.
  map.Insert(1, DeviceStateRecord{});
  EXPECT_TRUE(sender.CollectStates(map));
  EXPECT_EQ(map.Count(), 1u);
}

// One call has to pass over three unusable datagrams and return the fourth. The first has the
// right length of 981 bytes but command 1, the second is empty, and the third has the right header
// but only 908 bytes.
TEST(StateSenderTest, Command4ReplyNeedsItsHeaderAndLength) {
  CxKAVStateSender sender(StateSenderSettings(), 0);
  const uint16_t port = BoundPort(sender.Socket().DataSocket());
  LoopbackPeer peer(kDevice20);
  WireBytes wrongCommand = WireBytes().Hex("096C 0002 00000001").Zeros(973);
  WireBytes tooShort = WireBytes().Hex("096C 0002 00000004").Zeros(900);
  // The first number takes 4 bytes and 710 zeros follow, up to offset 714 of the body. Four more
  // zero bytes lead to 718, where the 64-bit value is placed, and the rest fills the body to 973.
  WireBytes reply = WireBytes().Hex("096C 0002 00000004 0000002A").Zeros(714 - 4);
  reply.Hex("00000000 0102030405060708").Zeros(973 - 726);
  ASSERT_TRUE(peer.SendTo(port, wrongCommand.Bytes()));
  ASSERT_TRUE(peer.SendTo(port, WireBytes().Bytes()));  // empty
  ASSERT_TRUE(peer.SendTo(port, tooShort.Bytes()));
  ASSERT_TRUE(peer.SendTo(port, reply.Bytes()));
  ASSERT_TRUE(WaitReadable(sender.Socket().DataSocket()));

  Command4ReplyBody body;
  ASSERT_TRUE(sender.ReceiveCommand4Reply(body));
  // The braces copy each value before the comparison, since EXPECT_EQ binds its arguments by
  // reference and offset 718 is not aligned for a 64-bit number.
  EXPECT_EQ(uint32_t{body.value0}, 42u);
  EXPECT_EQ(uint64_t{body.value718}, 0x0102030405060708u);
  // The reply was taken off the queue, so a second call finds nothing and fails.
  EXPECT_FALSE(sender.ReceiveCommand4Reply(body));
}

// Fields other than the host name are zero.
DeviceStateRecord Named(const char* hostName) {
  DeviceStateRecord record{};
  CopyFieldText(record.HostName, hostName);
  return record;
}

TEST(DeviceStateMapTest, NextWalksInAscendingAddressOrder) {
  DeviceStateMap map;
  uint32_t address = 0;
  DeviceStateRecord record;
  EXPECT_FALSE(map.Next(false, address, record));

  EXPECT_TRUE(map.Insert(Address(10, 0, 0, 9), Named("nine")));
  EXPECT_TRUE(map.Insert(Address(10, 0, 0, 3), Named("three")));
  EXPECT_TRUE(map.Insert(Address(192, 168, 0, 1), Named("high")));
  // A second insert for the same address is refused, and the walk below still finds "three" there.
  EXPECT_FALSE(map.Insert(Address(10, 0, 0, 3), Named("again")));

  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {Address(10, 0, 0, 3), "three"},
      {Address(10, 0, 0, 9), "nine"},
      {Address(192, 168, 0, 1), "high"}};
  std::vector<std::pair<uint32_t, std::string>> walked;
  // Passing false starts the walk and true moves it on; a false result ends it without a row to
  // read.
  for (bool more = map.Next(false, address, record); more; more = map.Next(true, address, record))
    walked.emplace_back(address, FieldText(record.HostName));
  EXPECT_EQ(walked, expected);
  EXPECT_FALSE(map.Next(true, address, record));

  // A restart begins at the lowest address again; Clear leaves nothing.
  ASSERT_TRUE(map.Next(false, address, record));
  EXPECT_EQ(address, Address(10, 0, 0, 3));
  // Clearing in the middle of a walk must also end that walk, so continuing fails just as starting
  // again does.
  map.Clear();
  EXPECT_FALSE(map.Next(true, address, record));
  EXPECT_FALSE(map.Next(false, address, record));
  EXPECT_EQ(map.Count(), 0u);
}

TEST(DeviceStateMapTest, AtAndFind) {
  DeviceStateMap map;
  map.Insert(Address(10, 0, 0, 9), Named("nine"));
  map.Insert(Address(10, 0, 0, 3), Named("three"));
  uint32_t address = 0;
  DeviceStateRecord record = Named("untouched");
  // With two rows, index 2 is the first one out of range, and the failed call must leave the
  // record as it was.
  EXPECT_FALSE(map.At(2, address, record));
  EXPECT_EQ(FieldText(record.HostName), "untouched");
  ASSERT_TRUE(map.At(1, address, record));
  EXPECT_EQ(address, Address(10, 0, 0, 9));
  ASSERT_TRUE(map.At(0, address, record));
  EXPECT_EQ(FieldText(record.HostName), "three");
  EXPECT_TRUE(map.Find(Address(10, 0, 0, 9), record));
  EXPECT_EQ(FieldText(record.HostName), "nine");
  EXPECT_FALSE(map.Find(Address(10, 0, 0, 4), record));
}

}  // namespace
