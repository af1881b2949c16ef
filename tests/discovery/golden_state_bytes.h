#pragma once

// The golden state message of the discovery tests, written from the field
// table with the shared wire builder.

#include "tests/support/wire_bytes.h"

// The 271-byte record of the golden state message, written from the field
// table: every number big-endian, texts padded with NULs.
inline testsupport::WireBytes GoldenRecordBytes() {
  testsupport::WireBytes record;
  record
      .Hex("0000000B")                // 0 HardwareType 11
      .Hex("01020304")                // 4
      .Hex("05")                      // 8
      .Text("QN-Hall-3", 50)          // 9 HostName
      .Text("20190042", 10)           // 59 SerialNumber
      .Text("2.1.0.7", 10)            // 69 FirmwareRelease
      .Text("HW 1.2", 150)            // 79 HardwareRelease text...
      .Hex("AABBCCDD 0000000000 FF")  // ...and raw bytes to the end of its span
      .Hex("11223344")                // 239
      .Hex("0000000D")                // 243 MeasurementState 13
      .Hex("A0B0C0D0")                // 247
      .Hex("00000100")                // 251
      .Hex("0000000000000001")        // 255: the 64-bit value 1
      .Hex("0102030405060708");       // 263
  return record;
}

// State message: header (magic 0x096C, version 2, command 1), the golden
// record, trailer naming 10.0.0.7.
inline testsupport::WireBytes GoldenStateMessageBytes() {
  testsupport::WireBytes message;
  message.Hex("096C 0002 00000001").Append(GoldenRecordBytes()).Hex("01 0A000007");
  return message;
}
