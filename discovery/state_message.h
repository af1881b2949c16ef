/*
 * Packed structs mirror the datagrams byte for byte, so a sender fills one and copies it into its
 * buffer, and a receiver copies the buffer into one before reading fields. A message starts with
 * the same 8-byte header, whose command tells what follows. The structs carry no order of their
 * own: a value is in host or wire order depending on whether the converter has run. The length
 * constants and the assertions at the end tie the layouts to the byte offsets that the converter
 * uses.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "discovery/device_state_record.h"

// Wire layouts of the UDP state protocol. Every number is big-endian on the
// wire; CStateConverter turns them to host order and back.

constexpr uint16_t kStateMagic = 0x096C;
constexpr uint16_t kStateVersion = 2;

// Group and ports are in host order here, unlike the fields of a message on the wire.
constexpr uint32_t kStateMulticastGroup = 0xE0000580u;  // 224.0.5.128
constexpr uint16_t kStateMulticastPort = 2364;
constexpr uint16_t kStateUnicastPort = 2365;
// Position 3, for example, gives local port 49155; skipped adapters use up a position too.
constexpr uint16_t kSearchBaseLocalPort = 49152;  // plus the adapter's position
constexpr uint16_t kUnicastLocalPort = 49162;

constexpr int32_t kStateRequestLength = 8;           // multicast form: the header
constexpr int32_t kUnicastStateRequestLength = 284;  // header and 276 zero bytes
constexpr int32_t kStateMessageLength = 284;         // as sent
// Header 8 and record 271 make 279, and the trailer's 5 bytes make 284. For a length from 279 to
// 283 the datagram's source address stands for the device.
constexpr int32_t kStateMessageMinLength = 279;      // as accepted: no trailer below 284
// 8 + 16 + 53 + 110 + 8 + 5 + 21, the header, blocks 1 to 4, trailer and block 5.
constexpr int32_t kCommand3Length = 221;
constexpr int32_t kCommand4RequestLength = 8;
constexpr int32_t kCommand4ReplyLength = 981;

enum class StateCommand : uint32_t {
  State = 1,
  StateRequest = 2,
  Command3 = 3,
  Command4 = 4,
};

#pragma pack(push, 1)
struct StateMessageHeader {
  uint16_t magic;    // 0
  uint16_t version;  // 2
  uint32_t command;  // 4: a StateCommand
};

// Flag 1: the address names the device the message speaks for.
struct AddressTrailer {
  uint8_t flag;      // 0
  // Without packing this field would move to offset 4 and the trailer would grow from 5 to 8
  // bytes.
  uint32_t address;  // 1
};

// Command 1.
struct StateMessage {
  StateMessageHeader header;  // 0
  DeviceStateRecord record;   // 8
  // Stays last so that a message without it still fills header and record completely.
  AddressTrailer trailer;     // 279
};

struct Command3Block1 {
  uint32_t values[4];
};

// The number in each name is the field's offset in this block, and the converter lists the same
// offsets; moving a field means changing both.
struct Command3Block2 {
  uint8_t byte0;     // 0
  uint64_t value1;   // 1
  uint64_t value9;   // 9
  uint32_t value17;  // 17
  uint32_t value21;  // 21
  uint32_t value25;  // 25
  uint64_t value29;  // 29
  uint64_t value37;  // 37
  uint32_t value45;  // 45
  uint32_t value49;  // 49
};

// Sent as raw bytes, with no conversion of byte order.
struct Command3Block3 {
  uint8_t bytes[110];
};

struct Command3Block4 {
  uint32_t values[2];
};

struct Command3Block5 {
  uint8_t bytes[21];
};

// Command 3.
struct Command3Message {
  StateMessageHeader header;  // 0
  Command3Block1 block1;      // 8
  Command3Block2 block2;      // 24
  Command3Block3 block3;      // 77
  Command3Block4 block4;      // 187
  // Here the trailer sits between blocks 4 and 5: 187 + 8 = 195, and its 5 bytes put block 5 at
  // 200.
  AddressTrailer trailer;     // 195
  Command3Block5 block5;      // 200
};

// Body of a command-4 reply; only the named numbers are converted.
struct Command4ReplyBody {
  // Offsets in the names count from the body; add 8 for the place in the datagram, so value13 is
  // at byte 21.
  uint32_t value0;
  uint32_t value4;
  uint32_t value8;
  uint8_t bytes12[1];
  uint32_t value13;
  uint32_t value17;
  uint32_t value21;
  uint8_t bytes25[150];
  uint32_t value175;
  uint8_t bytes179[521];
  uint32_t value700;
  uint8_t bytes704[1];
  uint32_t value705;
  uint8_t bytes709[5];
  uint32_t value714;
  uint64_t value718;
  uint8_t bytes726[33];
  uint32_t value759;
  uint8_t bytes763[1];
  uint32_t value764;
  uint8_t bytes768[205];
};

struct Command4Reply {
  StateMessageHeader header;
  Command4ReplyBody body;
};
#pragma pack(pop)

// A field that moves stops the build here, before the converter could reverse the wrong bytes.
static_assert(sizeof(StateMessageHeader) == 8);
static_assert(offsetof(StateMessageHeader, version) == 2);
static_assert(offsetof(StateMessageHeader, command) == 4);
static_assert(sizeof(AddressTrailer) == 5);
static_assert(offsetof(AddressTrailer, address) == 1);
static_assert(sizeof(StateMessage) == kStateMessageLength);
static_assert(offsetof(StateMessage, record) == 8);
static_assert(offsetof(StateMessage, trailer) == kStateMessageMinLength);

static_assert(sizeof(Command3Block1) == 16);
static_assert(sizeof(Command3Block2) == 53);
static_assert(offsetof(Command3Block2, value1) == 1);
static_assert(offsetof(Command3Block2, value9) == 9);
static_assert(offsetof(Command3Block2, value17) == 17);
static_assert(offsetof(Command3Block2, value21) == 21);
static_assert(offsetof(Command3Block2, value25) == 25);
static_assert(offsetof(Command3Block2, value29) == 29);
static_assert(offsetof(Command3Block2, value37) == 37);
static_assert(offsetof(Command3Block2, value45) == 45);
static_assert(offsetof(Command3Block2, value49) == 49);
static_assert(sizeof(Command3Block3) == 110);
static_assert(sizeof(Command3Block4) == 8);
static_assert(sizeof(Command3Block5) == 21);
static_assert(sizeof(Command3Message) == kCommand3Length);
static_assert(offsetof(Command3Message, block1) == 8);
static_assert(offsetof(Command3Message, block2) == 24);
static_assert(offsetof(Command3Message, block3) == 77);
static_assert(offsetof(Command3Message, block4) == 187);
static_assert(offsetof(Command3Message, trailer) == 195);
static_assert(offsetof(Command3Message, block5) == 200);

// The last array starts at 768 and holds 205 bytes, giving 973; with the header that is 981.
static_assert(sizeof(Command4ReplyBody) == 973);
static_assert(offsetof(Command4ReplyBody, value13) == 13);
static_assert(offsetof(Command4ReplyBody, value17) == 17);
static_assert(offsetof(Command4ReplyBody, value21) == 21);
static_assert(offsetof(Command4ReplyBody, value175) == 175);
static_assert(offsetof(Command4ReplyBody, value700) == 700);
static_assert(offsetof(Command4ReplyBody, value705) == 705);
static_assert(offsetof(Command4ReplyBody, value714) == 714);
static_assert(offsetof(Command4ReplyBody, value718) == 718);
static_assert(offsetof(Command4ReplyBody, value759) == 759);
static_assert(offsetof(Command4ReplyBody, value764) == 764);
static_assert(sizeof(Command4Reply) == kCommand4ReplyLength);
