#pragma once

#include <cstdint>

#include "discovery/device_state_record.h"
#include "platform/locked_map.h"

// Where a device stands in an update campaign. Kept as a plain u32 in the
// entry, since a code the worker does not know is carried along untouched.
enum UpdateState : uint32_t {
  kUpdateNotSelected = 0,
  kUpdateImproperVersion = 1,
  kUpdateStopMeasurement = 2,
  kUpdateLogin = 3,
  kUpdateTransfer = 4,
  kUpdateWaitForDevice = 5,
  kUpdateRestartMeasurement = 6,
  kUpdateReload = 7,
  kUpdateFinished = 8,
  kUpdateFailed = 9,
};

// The update engine's entry of one listed device. Default construction gives
// the zeroed entry every maker starts from.
struct DeviceEntry {
  uint32_t hardwareType = 0;
  uint32_t address = 0;  // host byte order
  DeviceStateRecord record{};
  uint32_t updateState = kUpdateNotSelected;
  bool restartMeasurement = false;  // measurement ran when the campaign started
  bool manual = false;              // added by hand or imported
  // Its row was taken off the list: the slot keeps the keys of the rows
  // after it, but the device is neither known nor selected.
  bool removed = false;
};

// Keyed by table row; one lock and one read cursor per map.
using DeviceEntryMap = CLockedMap<DeviceEntry>;
