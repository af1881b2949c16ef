#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "discovery/device_state_record.h"

// A state record as a device would send it, for table tests.
inline DeviceStateRecord MakeRecord(uint32_t hardwareType, const std::string& hostName,
                                    const std::string& serial, uint32_t measurement = 0,
                                    const std::string& firmware = "1.0.0.0",
                                    const std::string& hardware = "HW2") {
  DeviceStateRecord record{};
  record.HardwareType = hardwareType;
  CopyFieldText(record.HostName, hostName.c_str());
  // Ten digits fill the field without a terminator, as a device may send them.
  std::memcpy(record.SerialNumber, serial.data(),
              std::min(serial.size(), sizeof(record.SerialNumber)));
  CopyFieldText(record.FirmwareRelease, firmware.c_str());
  CopyFieldText(record.HardwareRelease, hardware.c_str());
  record.MeasurementState = measurement;
  return record;
}

constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}
