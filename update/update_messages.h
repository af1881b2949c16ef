#pragma once

#include <cstddef>
#include <cstdint>

#include "discovery/device_state_record.h"

// Records carried by the update worker's posted messages. The worker zeroes
// and fills one per message; the window owns it once the message arrives.

constexpr uint32_t kUpdateStatusMeasurementCell = 6;
constexpr uint32_t kUpdateStatusStatusCell = 7;
constexpr size_t kUpdateStatusTextSize = 203;
constexpr size_t kUpdateProcessingTextSize = 200;

// Status cell of a device whose new firmware was transferred and applied
// before a stop ended its job, so its restart was never verified.
constexpr const char* kTransferredNotVerifiedText = "Firmware transferred, not verified";

// Opens the Status text that says why a device whose job ran to its end is
// not counted as updated: it was not found again, could not be read, or
// reads another release than the file's.
constexpr const char* kNotVerifiedPrefix = "Not verified: ";
constexpr const char* kNotBackText = "Not verified: the device did not come back after the update";
constexpr const char* kNotReadText = "Not verified: the device could not be read after the update";

#pragma pack(push, 1)
// WM_APP_UPDATE_STATUS
struct UpdateStatusMessage {
  uint32_t key;    // table row
  uint32_t kind;   // kUpdateStatusMeasurementCell or kUpdateStatusStatusCell
  uint8_t append;  // Status cell only: add to the cell instead of replacing it
  char text[kUpdateStatusTextSize];
};

// WM_APP_UPDATE_RESULT
struct UpdateResultMessage {
  uint32_t key;
  uint32_t address;  // host byte order
  DeviceStateRecord record;
};

// WM_APP_UPDATE_PROCESSING: host name of the device now worked on, empty at
// the end of the campaign.
struct UpdateProcessingMessage {
  char text[kUpdateProcessingTextSize];
};
#pragma pack(pop)

static_assert(sizeof(UpdateStatusMessage) == 212);
static_assert(offsetof(UpdateStatusMessage, kind) == 4);
static_assert(offsetof(UpdateStatusMessage, append) == 8);
static_assert(offsetof(UpdateStatusMessage, text) == 9);
static_assert(sizeof(UpdateResultMessage) == 8 + sizeof(DeviceStateRecord));
static_assert(offsetof(UpdateResultMessage, address) == 4);
static_assert(offsetof(UpdateResultMessage, record) == 8);
static_assert(sizeof(UpdateProcessingMessage) == 200);
