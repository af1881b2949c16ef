/*
 * Interprets raw values of a device record: hardware type numbers become protocol families and
 * yes/no traits, a state number becomes a measurement mode, and fixed-size character fields are
 * read and written within their size.
 */
#include "discovery/device_state_record.h"

#include <cstring>

ProtocolFamily HardwareProtocolFamily(uint32_t hardwareType) {
  switch (hardwareType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      return ProtocolFamily::Profibus;
    case 5:
    case 11:
      return ProtocolFamily::Profinet;
    case 6:
    case 10:
      return ProtocolFamily::IndustrialEthernetPc;
    case 7:
    case 12:
      return ProtocolFamily::EthernetIp;
    case 8:
    case 13:
      return ProtocolFamily::Modbus;
    case 9:
    case 14:
      return ProtocolFamily::IndustrialEthernet;
    default:
      return ProtocolFamily::None;
  }
}

bool IsSupportedHardwareType(uint32_t hardwareType) {
  return hardwareType >= 11 && hardwareType <= 14;
}

bool ShowsSerialNumber(uint32_t hardwareType) {
  return hardwareType != 6 && hardwareType != 10;
}

MeasurementMode ReadMeasurementState(uint32_t measurementState) {
  if (measurementState > 15) return MeasurementMode::Deactivated;
  // Bit 1 alone decides among 0 to 15: 5 (binary 0101) is Running, 6 (0110) is Stopped.
  if (measurementState & 0x2u) return MeasurementMode::Stopped;
  return MeasurementMode::Running;
}

std::string FieldText(const char* field, size_t size) {
  const void* end = memchr(field, '\0', size);
  // A field filled to its last byte has no terminator, so its size bounds the text.
  if (!end) return std::string(field, size);
  return std::string(field, static_cast<const char*>(end) - field);
}

void CopyFieldText(char* field, size_t size, const char* text) {
  if (size == 0) return;
  // Keeps one byte for the terminator: with size 8, at most 7 characters are copied and longer
  // text is cut.
  size_t length = text ? strnlen(text, size - 1) : 0;
  memcpy(field, text, length);
  field[length] = '\0';
}

namespace {

template <size_t N>
void TerminateField(char (&field)[N]) {
  // Only an unterminated field loses its last character.
  if (!memchr(field, '\0', N)) field[N - 1] = '\0';
}

}  // namespace

void TerminateRecordTexts(DeviceStateRecord& record) {
  TerminateField(record.HostName);
  TerminateField(record.SerialNumber);
  TerminateField(record.FirmwareRelease);
  TerminateField(record.HardwareRelease);
}
