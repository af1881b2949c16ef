#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
// State record of one device: 271 bytes, big-endian on the wire, host order in
// memory. Texts are NUL-terminated within their field; the fields that carry
// no meaning for the tool travel along unchanged.
struct DeviceStateRecord {
  uint32_t HardwareType;      // 0: device variant code, see IsSupportedHardwareType
  uint32_t reserved4;         // 4
  uint8_t reserved8;          // 8
  char HostName[50];          // 9
  char SerialNumber[10];      // 59: decimal digits
  char FirmwareRelease[10];   // 69: dotted release, as in firmware file names
  char HardwareRelease[160];  // 79: text up to its NUL, the rest of the span raw
  uint32_t reserved239;       // 239
  uint32_t MeasurementState;  // 243: see ReadMeasurementState
  uint32_t reserved247;       // 247
  uint32_t reserved251;       // 251
  uint64_t reserved255;       // 255
  uint64_t reserved263;       // 263
};
#pragma pack(pop)

static_assert(sizeof(DeviceStateRecord) == 271);
static_assert(offsetof(DeviceStateRecord, reserved4) == 4);
static_assert(offsetof(DeviceStateRecord, reserved8) == 8);
static_assert(offsetof(DeviceStateRecord, HostName) == 9);
static_assert(offsetof(DeviceStateRecord, SerialNumber) == 59);
static_assert(offsetof(DeviceStateRecord, FirmwareRelease) == 69);
static_assert(offsetof(DeviceStateRecord, HardwareRelease) == 79);
static_assert(offsetof(DeviceStateRecord, reserved239) == 239);
static_assert(offsetof(DeviceStateRecord, MeasurementState) == 243);
static_assert(offsetof(DeviceStateRecord, reserved247) == 247);
static_assert(offsetof(DeviceStateRecord, reserved251) == 251);
static_assert(offsetof(DeviceStateRecord, reserved255) == 255);
static_assert(offsetof(DeviceStateRecord, reserved263) == 263);

// Protocol family of a `HardwareType` code (the table shows its own text for
// each); codes above 14 have none.
enum class ProtocolFamily {
  None,
  Profibus,              // 0 to 4
  Profinet,              // 5, 11
  IndustrialEthernetPc,  // 6, 10
  EthernetIp,            // 7, 12
  Modbus,                // 8, 13
  IndustrialEthernet,    // 9, 14
};

ProtocolFamily HardwareProtocolFamily(uint32_t hardwareType);

// Codes 11 to 14 take firmware updates; nothing else does.
bool IsSupportedHardwareType(uint32_t hardwareType);

// False for the PC variants (6, 10), whose table rows show "n.a." instead of
// serial number and hardware release.
bool ShowsSerialNumber(uint32_t hardwareType);

// Reading of `MeasurementState`: above 15 deactivated; else bit 1 set means
// stopped, clear means running.
enum class MeasurementMode { Running, Stopped, Deactivated };

MeasurementMode ReadMeasurementState(uint32_t measurementState);

// The text of a fixed field up to its first NUL, never past the field, also
// when a device sent no terminator.
std::string FieldText(const char* field, size_t size);

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Copies text into a fixed field, cut to fit and always terminated.
void CopyFieldText(char* field, size_t size, const char* text);

template <size_t N>
void CopyFieldText(char (&field)[N], const char* text) {
  CopyFieldText(field, N, text);
}

// Terminates every text field that holds no NUL (peer input); a field that
// holds one is left as it is, so well-formed records pass unchanged.
void TerminateRecordTexts(DeviceStateRecord& record);
