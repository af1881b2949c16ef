#pragma once

// What a device's measurement state means, written out: the word the table
// shows and whether an update must stop (and later restore) the measurement.
// Bit 1 set is "stopped" for the values a device sends (0..15); anything
// above is a measurement the device has deactivated.

#include <cstdint>

namespace testsupport {

struct MeasurementStateCase {
  uint32_t state;
  const char* word;  // the Measurement cell
  bool running;      // an update stops it first and restores it after
};

inline constexpr MeasurementStateCase kMeasurementStates[] = {
    {0, "Running", true},
    {1, "Running", true},
    {2, "Stopped", false},
    {3, "Stopped", false},
    {4, "Running", true},
    {5, "Running", true},
    {6, "Stopped", false},
    {7, "Stopped", false},
    {8, "Running", true},
    {9, "Running", true},
    {10, "Stopped", false},
    {11, "Stopped", false},
    {12, "Running", true},
    {13, "Running", true},
    {14, "Stopped", false},
    {15, "Stopped", false},
    {16, "Deactivated", false},
    {17, "Deactivated", false},
    {20, "Deactivated", false},
    {0x80000000u, "Deactivated", false},
    {0xFFFFFFFFu, "Deactivated", false},
};

}  // namespace testsupport
