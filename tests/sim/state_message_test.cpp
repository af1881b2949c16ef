/*
 * Pins the state message, and the request that asks for it, to fixed bytes. SampleFields supplies
 * the values, Build encodes them, and the result is compared with SampleMessage, which is written
 * out by hand so that an encoding mistake cannot hide on both sides. Body offsets in the tests
 * count from the end of the 8-byte header, hence the repeated "8 +".
 */
#include "sim/state_message.h"

#include "sim/device_config.h"

#include <gtest/gtest.h>

#include "tests/sim/golden_bytes.h"

namespace {

using simtest::Bytes;
using testsupport::Hex;
using testsupport::WireBytes;

// These values and the literals in SampleMessage have to change together. The bytes there that
// have no counterpart here come from defaults.
sim::StateFields SampleFields() {
  sim::StateFields f;
  f.hardwareType = 11;
  f.hostName = "QN-1";
  f.serialNumber = "1234";
  f.firmwareRelease = "1.0.0.0";
  f.hardwareRelease = "2.1";
  f.measurementRunning = true;
  return f;
}

// The whole 284-byte message, field by field from the wire layout.
Bytes SampleMessage() {
  return WireBytes()
      .Hex("09 6C  00 02  00 00 00 01")  // magic, version, command 1
      .Hex("00 00 00 0B")                // hardware type 11
      .Hex("01 02 03 04  05")            // carried-along fields at 4 and 8
      .Text("QN-1", 50)
      .Text("1234", 10)
      .Text("1.0.0.0", 10)
      .Text("2.1", 160)
      .Hex("0A 0B 0C 0D")  // at 239
      .Hex("00 00 00 01")  // measurement: running
      .Hex("11 12 13 14  21 22 23 24")
      .Hex("01 02 03 04 05 06 07 08")  // 64-bit at 255, most significant first
      .Hex("11 12 13 14 15 16 17 18")
      .Hex("01  0A C9 01 01");  // trailer: flag, 10.201.1.1
}

// Trims the buffer to the returned length, so a shorter message such as the 279-byte one appears
// as a smaller vector and not as unwritten tail bytes.
Bytes Build(const sim::StateFields& fields, uint32_t trailer, const sim::StateOptions& options) {
  uint8_t out[sim::kStateMessageSize];
  size_t n = sim::BuildStateMessage(fields, trailer, options, out);
  return Bytes(out, out + n);
}

TEST(StateMessage, MatchesTheWireLayoutByteForByte) {
  Bytes expected = SampleMessage();
  ASSERT_EQ(expected.size(), 284u);
  EXPECT_EQ(Build(SampleFields(), sim::MakeAddress(10, 201, 1, 1), {}), expected);
}

TEST(StateMessage, FaultOptionsChangeOnlyTheirBytes) {
  const uint32_t own = sim::MakeAddress(10, 201, 1, 1);
  struct Case {
    const char* name;
    sim::StateOptions options;
    uint32_t trailer;
    size_t length;
    size_t offset;
    Bytes bytes;
  } cases[] = {
      {"wrong magic is byte-swapped", {true, false, false}, own, 284, 0, Hex("6C 09")},
      {"wrong version is byte-swapped", {false, true, false}, own, 284, 2, Hex("02 00")},
      {"no trailer ends at 279", {false, false, true}, own, 279, 0, Hex("09 6C")},
      {"zero trailer address sends flag 0", {}, 0, 284, 279, Hex("00 00 00 00 00")},
      {"other trailer address",
       {},
       sim::MakeAddress(10, 201, 9, 9),
       284,
       279,
       Hex("01 0A C9 09 09")},
  };
  Bytes base = SampleMessage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got = Build(SampleFields(), c.trailer, c.options);
    ASSERT_EQ(got.size(), c.length);
    // The expectation is the good message cut to the row's length and then patched at its offset.
    // For "no trailer" the patch rewrites 09 6C with itself, so equality proves that only the last
    // five bytes are gone.
    Bytes expected(base.begin(), base.begin() + long(c.length));
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + long(c.offset));
    EXPECT_EQ(got, expected);
  }
}

TEST(StateMessage, StoppedMeasurementHasBitOneSet) {
  sim::StateFields f = SampleFields();
  f.measurementRunning = false;
  Bytes got = Build(f, 0, {});
  // Running is sent as 1 and stopped as 3: bit 0 is set in both, and only bit 1 tells them apart.
  EXPECT_EQ(Bytes(got.begin() + 8 + 243, got.begin() + 8 + 247), Hex("00 00 00 03"));
}

TEST(StateMessage, OverlongTextsStayTerminatedInTheirFields) {
  sim::StateFields f = SampleFields();
  // The texts have 80, 12 and 11 characters for fields of 50, 10 and 10 bytes, so at most 49, 9
  // and 9 of them can stay in front of the terminator.
  f.hostName = std::string(80, 'h');
  f.serialNumber = "123456789012";
  f.firmwareRelease = "10.20.30.40";
  Bytes got = Build(f, 0, {});
  EXPECT_EQ(got[8 + 9 + 49], 0);  // host name ends inside its 50 bytes
  EXPECT_EQ(got[8 + 59 + 9], 0);  // serial number
  EXPECT_EQ(got[8 + 69 + 9], 0);  // firmware release
  EXPECT_EQ(got[8 + 59], '1');    // the serial number is not overwritten by the host
}

TEST(StateRequest, AcceptsOnlyTheExactForms) {
  Bytes multicast = Hex("09 6C 00 02 00 00 00 02");
  // 8 header bytes and 276 zeros make 284, the size of a full state message, so the length alone
  // cannot tell this request from a state.
  Bytes unicast = WireBytes(multicast).Zeros(276);
  Bytes dirtyUnicast = unicast;
  dirtyUnicast[100] = 1;
  struct Case {
    const char* name;
    Bytes data;
    size_t expected;
    bool valid;
  } cases[] = {
      {"multicast form", multicast, 8, true},
      {"unicast form", unicast, 284, true},
      {"unicast form on the multicast port", unicast, 8, false},
      {"multicast form on the unicast port", multicast, 284, false},
      {"wrong magic", Hex("6C 09 00 02 00 00 00 02"), 8, false},
      {"wrong version", Hex("09 6C 00 01 00 00 00 02"), 8, false},
      {"state command instead of request", Hex("09 6C 00 02 00 00 00 01"), 8, false},
      {"command in host order", Hex("09 6C 00 02 02 00 00 00"), 8, false},
      {"bytes after the header", dirtyUnicast, 284, false},
      {"short", Hex("09 6C 00 02"), 8, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::IsStateRequest(c.data.data(), c.data.size(), c.expected), c.valid) << c.name;
  }
}

}  // namespace
