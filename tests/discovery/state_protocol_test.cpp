/*
 * Pins the byte layout of the state protocol and the reading of its fields, without any network.
 * Bytes written by hand are copied into the message structs, run through CStateConverter and
 * compared field by field, or structs are converted and compared with such bytes. The same
 * conversions serve both directions, so decoding and encoding are checked against one golden
 * record. The remaining tests cover the classification of hardware types, the measurement state,
 * and texts that fill their field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "discovery/device_state_record.h"
#include "discovery/state_converter.h"
#include "discovery/state_message.h"
#include "golden_state_bytes.h"

namespace {

using testsupport::WireBytes;

// Copies sizeof(record) bytes without looking at the vector's size, so the caller must supply a
// whole record. The conversion reads and writes the same object, which checks that it works in
// place.
DeviceStateRecord DecodeRecord(const std::vector<uint8_t>& bytes) {
  DeviceStateRecord record;
  memcpy(&record, bytes.data(), sizeof(record));
  CStateConverter().ConvertRecord(record, record);
  return record;
}

TEST(StateProtocolTest, GoldenRecordDecodesEveryField) {
  const WireBytes golden = GoldenRecordBytes();
  // An assertion, because DecodeRecord would read past the end of a shorter vector.
  ASSERT_EQ(golden.Size(), sizeof(DeviceStateRecord));
  const DeviceStateRecord record = DecodeRecord(golden.Bytes());

  // The braces make a copy of the number. The fields lie at odd offsets such as 239, and a packed
  // field cannot be bound to the reference that EXPECT_EQ takes.
  EXPECT_EQ(uint32_t{record.HardwareType}, 11u);
  EXPECT_EQ(uint32_t{record.reserved4}, 0x01020304u);
  EXPECT_EQ(record.reserved8, 0x05u);
  EXPECT_EQ(FieldText(record.HostName), "QN-Hall-3");
  EXPECT_EQ(FieldText(record.SerialNumber), "20190042");
  EXPECT_EQ(FieldText(record.FirmwareRelease), "2.1.0.7");
  EXPECT_EQ(FieldText(record.HardwareRelease), "HW 1.2");
  // The raw rest of the hardware release span travels unchanged.
  EXPECT_EQ(static_cast<uint8_t>(record.HardwareRelease[150]), 0xAA);
  // The span holds 150 bytes of text and 10 raw bytes, so index 153 is the fourth raw byte, DD,
  // and 159 the last, FF. The cast keeps a signed char from comparing as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(record.HardwareRelease[153]), 0xDD);
  EXPECT_EQ(static_cast<uint8_t>(record.HardwareRelease[159]), 0xFF);
  EXPECT_EQ(uint32_t{record.reserved239}, 0x11223344u);
  EXPECT_EQ(uint32_t{record.MeasurementState}, 13u);
  EXPECT_EQ(uint32_t{record.reserved247}, 0xA0B0C0D0u);
  EXPECT_EQ(uint32_t{record.reserved251}, 0x100u);
  EXPECT_EQ(uint64_t{record.reserved255}, 1u);  // seven zero bytes, then 01
  EXPECT_EQ(uint64_t{record.reserved263}, 0x0102030405060708u);
}

// Decodes and converts again: swapping bytes twice restores them, so the result must equal the
// golden bytes. Because those are written by hand, a wrong offset cannot hide behind a matching
// error in the other direction.
TEST(StateProtocolTest, RecordEncodesToHandWrittenBytes) {
  const WireBytes golden = GoldenRecordBytes();
  const DeviceStateRecord record = DecodeRecord(golden.Bytes());
  DeviceStateRecord encoded;
  CStateConverter().ConvertRecord(record, encoded);  // not in place this time
  std::vector<uint8_t> bytes(sizeof(encoded));
  memcpy(bytes.data(), &encoded, sizeof(encoded));
  EXPECT_EQ(bytes, golden.Bytes());
}

TEST(StateProtocolTest, HeaderAndTrailerConversions) {
  const CStateConverter converter;
  // Starts from host values and converts in place, so the bytes compared next are those that go on
  // the wire.
  StateMessageHeader header{kStateMagic, kStateVersion, 1};
  converter.ConvertHeader(header, header);
  std::vector<uint8_t> bytes(sizeof(header));
  memcpy(bytes.data(), &header, sizeof(header));
  EXPECT_EQ(bytes, WireBytes().Hex("096C 0002 00000001").Bytes());

  AddressTrailer trailer;
  // The trailer is five bytes: a flag of 01, then the address with its highest byte first, so
  // 0x0A000007 gives 0A 00 00 07.
  converter.WriteTrailer(0x0A000007, trailer);
  std::vector<uint8_t> trailerBytes(sizeof(trailer));
  memcpy(trailerBytes.data(), &trailer, sizeof(trailer));
  EXPECT_EQ(trailerBytes, WireBytes().Hex("01 0A000007").Bytes());
  EXPECT_EQ(converter.ReadTrailer(trailer), 0x0A000007u);

  // Fills the trailer with EE so that a byte left unwritten would show. Address 0 must clear the
  // flag as well as the four address bytes.
  memset(&trailer, 0xEE, sizeof(trailer));
  converter.WriteTrailer(0, trailer);
  memcpy(trailerBytes.data(), &trailer, sizeof(trailer));
  EXPECT_EQ(trailerBytes, WireBytes().Hex("00 00000000").Bytes());
}

TEST(StateProtocolTest, Command4BodyConvertsOnlyItsNumbers) {
  std::vector<uint8_t> bytes(sizeof(Command4ReplyBody));
  // Multiples of 7, cut to a byte, differ within any span of eight, so both a swapped number and a
  // wrongly moved neighbour change the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  Command4ReplyBody body;
  memcpy(&body, bytes.data(), sizeof(body));
  CStateConverter().ConvertCommand4Body(body, body);
  std::vector<uint8_t> converted(sizeof(body));
  memcpy(converted.data(), &body, sizeof(body));

  // Builds the expectation from the untouched bytes: twelve 4-byte numbers are reversed, and
  // everything between them must stay as it was. Reversal equals the conversion on a little-endian
  // host.
  std::vector<uint8_t> expected = bytes;
  for (size_t offset : {0, 4, 8, 13, 17, 21, 175, 700, 705, 714, 759, 764})
    std::reverse(expected.begin() + offset, expected.begin() + offset + 4);
  // One 8-byte number at offset 718 is reversed as a whole; two reversed halves would give a
  // different order.
  std::reverse(expected.begin() + 718, expected.begin() + 726);
  EXPECT_EQ(converted, expected);
}

TEST(StateProtocolTest, Command3BlocksConvertTheirNumbers) {
  const CStateConverter converter;
  std::vector<uint8_t> bytes(sizeof(Command3Block2));
  // The byte at offset n holds n + 1, so each expected value shows its own place: value17 starts
  // with 18, or 0x12, and reads 0x12131415.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  Command3Block2 block2;
  memcpy(&block2, bytes.data(), sizeof(block2));
  converter.ConvertBlock2(block2, block2);
  EXPECT_EQ(block2.byte0, 1u);
  EXPECT_EQ(uint64_t{block2.value1}, 0x0203040506070809u);
  EXPECT_EQ(uint32_t{block2.value17}, 0x12131415u);
  EXPECT_EQ(uint64_t{block2.value29}, 0x1E1F202122232425u);
  EXPECT_EQ(uint32_t{block2.value49}, 0x32333435u);

  // The other direction, from host numbers into a separate object, with the source left as it is.
  Command3Block1 block1{{1, 2, 3, 4}};
  Command3Block1 wire;
  converter.ConvertBlock1(block1, wire);
  std::vector<uint8_t> wireBytes(sizeof(wire));
  memcpy(wireBytes.data(), &wire, sizeof(wire));
  EXPECT_EQ(wireBytes, WireBytes().Hex("00000001 00000002 00000003 00000004").Bytes());
}

struct HardwareCase {
  const char* name;
  uint32_t code;
  ProtocolFamily family;
  bool supported;
  bool showsSerial;
};

class HardwareTypeTest : public testing::TestWithParam<HardwareCase> {};

// Checks three independent answers for one code: a known family does not imply support, as code 5
// is Profinet and unsupported while 11 is Profinet and supported.
TEST_P(HardwareTypeTest, Classifies) {
  const HardwareCase& c = GetParam();
  EXPECT_EQ(HardwareProtocolFamily(c.code), c.family);
  EXPECT_EQ(IsSupportedHardwareType(c.code), c.supported);
  EXPECT_EQ(ShowsSerialNumber(c.code), c.showsSerial);
}

// The rows stand at the edges of the code ranges. Among them, 11 to 14 are supported, and only the
// PC variants 6 and 10 hide the serial number. Code 15, just past the last family, has none but
// still shows its serial.
INSTANTIATE_TEST_SUITE_P(
    Codes, HardwareTypeTest,
    testing::Values(
        HardwareCase{"Profibus0", 0, ProtocolFamily::Profibus, false, true},
        HardwareCase{"Profibus4", 4, ProtocolFamily::Profibus, false, true},
        HardwareCase{"ProfinetOld", 5, ProtocolFamily::Profinet, false, true},
        HardwareCase{"PcVariant6", 6, ProtocolFamily::IndustrialEthernetPc, false, false},
        HardwareCase{"PcVariant10", 10, ProtocolFamily::IndustrialEthernetPc, false, false},
        HardwareCase{"Profinet", 11, ProtocolFamily::Profinet, true, true},
        HardwareCase{"EthernetIp", 12, ProtocolFamily::EthernetIp, true, true},
        HardwareCase{"Modbus", 13, ProtocolFamily::Modbus, true, true},
        HardwareCase{"IndustrialEthernet", 14, ProtocolFamily::IndustrialEthernet, true, true},
        HardwareCase{"Unknown15", 15, ProtocolFamily::None, false, true}),
    [](const testing::TestParamInfo<HardwareCase>& info) { return info.param.name; });

// The values do not form one rising scale: 0 and 13 mean running, while 2, 14 and 15 mean stopped.
// 16 and the largest 32-bit value both read as deactivated.
TEST(StateProtocolTest, MeasurementStateReading) {
  const struct {
    uint32_t value;
    MeasurementMode mode;
  } cases[] = {{0, MeasurementMode::Running},
               {2, MeasurementMode::Stopped},
               {13, MeasurementMode::Running},
               {14, MeasurementMode::Stopped},
               {15, MeasurementMode::Stopped},
               {16, MeasurementMode::Deactivated},
               {0xFFFFFFFF, MeasurementMode::Deactivated}};
  for (const auto& c : cases) EXPECT_EQ(ReadMeasurementState(c.value), c.mode) << c.value;
}

TEST(StateProtocolTest, FieldTextsStayInsideTheirField) {
  DeviceStateRecord record{};
  // Fills all ten bytes and leaves no NUL, so FieldText has to stop at the end of the array and
  // returns ten characters.
  memset(record.SerialNumber, '7', sizeof(record.SerialNumber));
  memset(record.FirmwareRelease, 'x', sizeof(record.FirmwareRelease));
  EXPECT_EQ(FieldText(record.SerialNumber), "7777777777");

  CopyFieldText(record.HostName, "a host name far longer than the fifty bytes of the field holds");
  // The text is cut to 49 characters, since the last of the fifty bytes is kept for the NUL.
  EXPECT_EQ(FieldText(record.HostName).size(), sizeof(record.HostName) - 1);

  // Unterminated peer texts get a terminator; terminated ones keep their raw
  // bytes after the NUL.
  record.HardwareRelease[0] = '1';
  // The record was zeroed, so the text "1" ends at byte 1 and this last byte lies behind its
  // terminator.
  record.HardwareRelease[159] = 0x55;
  // A full field loses its last character to the terminator, which turns ten sevens into nine. The
  // hardware release already contains a NUL, so its byte 159 keeps 0x55.
  TerminateRecordTexts(record);
  EXPECT_EQ(FieldText(record.SerialNumber), "777777777");
  EXPECT_EQ(FieldText(record.FirmwareRelease), "xxxxxxxxx");
  EXPECT_EQ(record.HardwareRelease[159], 0x55);
}

}  // namespace
