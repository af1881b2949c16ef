#pragma once

// The update worker's status and result messages, as tests post them in its
// place. Like the entry builder, each setter returns a changed copy; a
// message starts zeroed, as the worker zeroes each one before it fills it.

#include <cstdint>
#include <string>

#include "discovery/device_state_record.h"
#include "tests/support/device_entries.h"
#include "update/update_messages.h"

namespace testsupport {

// A text for the Status cell unless Kind says otherwise.
class StatusBuilder : public ValueBuilder<StatusBuilder, UpdateStatusMessage> {
 public:
  StatusBuilder Key(uint32_t key) const {
    return Change([&](UpdateStatusMessage& m) { m.key = key; });
  }
  StatusBuilder Kind(uint32_t kind) const {
    return Change([&](UpdateStatusMessage& m) { m.kind = kind; });
  }
  StatusBuilder MeasurementCell() const { return Kind(kUpdateStatusMeasurementCell); }
  StatusBuilder Appended(bool append = true) const {
    return Change([&](UpdateStatusMessage& m) { m.append = append ? 1 : 0; });
  }
  StatusBuilder Text(const std::string& text) const {
    return Change([&](UpdateStatusMessage& m) { CopyFieldText(m.text, text.c_str()); });
  }
};

// The record a device read back after its update.
class ResultBuilder : public RecordFields<ResultBuilder, UpdateResultMessage> {
 public:
  ResultBuilder Key(uint32_t key) const {
    return Change([&](UpdateResultMessage& m) { m.key = key; });
  }
  ResultBuilder Address(uint32_t address) const {
    return Change([&](UpdateResultMessage& m) { m.address = address; });
  }
  ResultBuilder Record(const DeviceStateRecord& record) const {
    return Change([&](UpdateResultMessage& m) { m.record = record; });
  }
};

inline StatusBuilder StatusMessage(uint32_t key, const std::string& text) {
  return StatusBuilder().Key(key).Kind(kUpdateStatusStatusCell).Text(text);
}

inline ResultBuilder ResultMessage(uint32_t key) {
  return ResultBuilder().Key(key);
}

}  // namespace testsupport
