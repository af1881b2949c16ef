#pragma once

// The update engine's entries of listed devices, as tests hand them in. Each
// setter returns a changed copy, so a test names its common fields once
// (`const auto kRow = Entry().HardwareType(11);`) and each row only what
// differs (`kRow.Address(...).Host("first")`).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "discovery/device_state_record.h"
#include "update/device_entry.h"

namespace testsupport {

// A value built by copies: Change returns a changed copy of the builder.
template <typename Self, typename Value>
class ValueBuilder {
 public:
  Value Build() const { return value_; }
  operator Value() const { return value_; }

 protected:
  template <typename Set>
  Self Change(Set set) const {
    Self copy = static_cast<const Self&>(*this);
    set(static_cast<ValueBuilder&>(copy).value_);
    return copy;
  }

 private:
  Value value_{};
};

// Setters of the state record of an entry or a result message. A text is
// copied whole and padded with NULs: one that fills its field has no
// terminator, as a device may send it.
template <typename Self, typename Value>
class RecordFields : public ValueBuilder<Self, Value> {
 public:
  Self Host(std::string_view name) const {
    return this->Change([&](Value& v) { SetField(v.record.HostName, name); });
  }
  Self Serial(std::string_view serial) const {
    return this->Change([&](Value& v) { SetField(v.record.SerialNumber, serial); });
  }
  Self Release(std::string_view release) const {
    return this->Change([&](Value& v) { SetField(v.record.FirmwareRelease, release); });
  }
  Self Measurement(uint32_t state) const {
    return this->Change([&](Value& v) { v.record.MeasurementState = state; });
  }

 private:
  template <size_t N>
  static void SetField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
  }
};

class EntryBuilder : public RecordFields<EntryBuilder, DeviceEntry> {
 public:
  EntryBuilder Address(uint32_t address) const {
    return Change([&](DeviceEntry& e) { e.address = address; });
  }
  // The record's hardware type and the entry's copy of it.
  EntryBuilder HardwareType(uint32_t type) const {
    return Change([&](DeviceEntry& e) { e.hardwareType = e.record.HardwareType = type; });
  }
  // The entry's copy alone, left behind by its record.
  EntryBuilder StaleHardwareType(uint32_t type) const {
    return Change([&](DeviceEntry& e) { e.hardwareType = type; });
  }
  // The whole record, with the entry's copy of its hardware type, as the
  // device table takes a search result.
  EntryBuilder Record(const DeviceStateRecord& record) const {
    return Change([&](DeviceEntry& e) {
      e.record = record;
      e.hardwareType = record.HardwareType;
    });
  }
  EntryBuilder State(uint32_t updateState) const {
    return Change([&](DeviceEntry& e) { e.updateState = updateState; });
  }
  EntryBuilder Manual(bool manual = true) const {
    return Change([&](DeviceEntry& e) { e.manual = manual; });
  }
};

// A zeroed entry: not selected, not manual, every record field empty.
inline EntryBuilder Entry() {
  return EntryBuilder();
}

}  // namespace testsupport
