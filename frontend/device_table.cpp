/*
 * Holds the device list as rows of display text with a check, a support mark and a removed flag,
 * and tells an optional observer of each change. Adding a device gives its entry to the engine
 * under a key and then appends the row; key and row index have to match, because removal uses the
 * index as the key. Removed rows therefore keep their place in rows_. listed_ holds the host name
 * and serial texts of listed rows, so that a search can skip what is already shown.
 */
#include "frontend/device_table.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "discovery/device_state_record.h"
#include "platform/debug_output.h"
#include "platform/ip_address.h"
#include "update/fw_updater.h"

const ColumnSpec kDeviceColumns[kColumnCount] = {
    {"Host Name", 150}, {"Protocol", 100}, {"IP Address", 90},  {"Serial No.", 80},
    {"HW Rel.", 55},    {"FW Rel.", 55},   {"Measurement", 80}, {"Status", 0},
};

const char* ProtocolName(uint32_t hardwareType) {
  switch (HardwareProtocolFamily(hardwareType)) {
    case ProtocolFamily::Profibus:
      return "PROFIBUS";
    case ProtocolFamily::Profinet:
      return "PROFINET";
    case ProtocolFamily::IndustrialEthernetPc:
      return "INDUSTRIAL-ETHERNET PC";
    case ProtocolFamily::EthernetIp:
      return "ETHERNET-IP";
    case ProtocolFamily::Modbus:
      return "MODBUS";
    case ProtocolFamily::IndustrialEthernet:
      return "INDUSTRIAL-ETHERNET";
    case ProtocolFamily::None:
      break;
  }
  return "";
}

// A value that ReadMeasurementState maps to neither Running nor Stopped ends at the last return
// and reads "Deactivated".
const char* MeasurementName(uint32_t measurementState) {
  switch (ReadMeasurementState(measurementState)) {
    case MeasurementMode::Running:
      return "Running";
    case MeasurementMode::Stopped:
      return "Stopped";
    case MeasurementMode::Deactivated:
      break;
  }
  return "Deactivated";
}

std::string WithoutManualMarks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '*') out.push_back(c);
  }
  return out;
}

// The caller must pass a row and column inside the table. The reference points into the row
// itself, so copy the text before adding rows, clearing the table or rewriting the cell.
const std::string& CDeviceTable::Cell(int row, int column) const {
  assert(InRange(row) && column >= 0 && column < kColumnCount && "cell outside the table");
  return rows_[static_cast<size_t>(row)].cells[column];
}

// Without the separator, host "ab" with serial "c" and host "a" with serial "bc" would give the
// same key.
std::string CDeviceTable::ListingKey(const std::string& hostName, const std::string& serial) {
  std::string key = hostName;
  key.push_back('\0');  // no text field holds a NUL, so the pair stays unambiguous
  key += serial;
  return key;
}

// Clears only the table's side; the engine's device list is emptied separately, as RunDeviceSearch
// does. The observer is called last and so finds the table already empty.
void CDeviceTable::ClearDeviceTable() {
  rows_.clear();
  listed_.clear();
  removedCount_ = 0;
  if (observer_) observer_->OnTableCleared();
}

bool CDeviceTable::AddDeviceRow(CFWUpdater& updater, uint32_t& nextKey, uint32_t address,
                                const DeviceStateRecord& record, bool manual) {
  // A caller without a running key gets the index of the row about to be appended: with 3 rows the
  // key is 3, and nextKey leaves as 4 for the next device.
  if (nextKey == kRowKeyNotSet) nextKey = static_cast<uint32_t>(RowCount());
  bool supported = CFWUpdater::IsSupportedHardware(record.HardwareType);
  DeviceEntry entry{};
  entry.hardwareType = record.HardwareType;
  entry.address = address;
  entry.record = record;
  // Unsupported hardware also gets an entry and a row, which keeps keys and indexes in step, but
  // its state leaves it out of the update.
  entry.updateState = supported ? kUpdateStopMeasurement : kUpdateNotSelected;
  // The engine gets the entry before the row exists, so an observer told of the new row can count
  // on the entry being there.
  updater.AddDevice(nextKey, entry, manual, true);
  ++nextKey;
  FillDeviceRow(record, address, supported, manual);
  return true;
}

// Lists again a device the engine kept from an earlier manual add. The entry is taken by value
// because its update state is set anew here, dropping whatever an earlier campaign left in it.
// Whether the row carries the manual mark follows entry.manual.
bool CDeviceTable::ReAddManualDevice(CFWUpdater& updater, uint32_t& nextKey, DeviceEntry entry) {
  if (nextKey == kRowKeyNotSet) nextKey = static_cast<uint32_t>(RowCount());
  // The record may have been refreshed since; its type decides, not the copy.
  bool supported = CFWUpdater::IsSupportedHardware(entry.record.HardwareType);
  entry.updateState = supported ? kUpdateStopMeasurement : kUpdateNotSelected;
  updater.AddDevice(nextKey, entry, false, false);
  ++nextKey;
  FillDeviceRow(entry.record, entry.address, supported, entry.manual);
  return true;
}

void CDeviceTable::FillDeviceRow(const DeviceStateRecord& record, uint32_t address, bool supported,
                                 bool manual) {
  DeviceRow row;
  std::string hostName = FieldText(record.HostName);
  row.cells[kColumnHostName] = manual ? kManualMark + hostName : hostName;
  row.cells[kColumnProtocol] = ProtocolName(record.HardwareType);
  row.cells[kColumnAddress] = FormatIPAddress(address);
  bool hidden = !ShowsSerialNumber(record.HardwareType);
  row.cells[kColumnSerial] = hidden ? kNotAvailable : FieldText(record.SerialNumber);
  row.cells[kColumnHardwareRelease] = hidden ? kNotAvailable : FieldText(record.HardwareRelease);
  row.cells[kColumnFirmwareRelease] = FieldText(record.FirmwareRelease);
  row.cells[kColumnMeasurement] = MeasurementName(record.MeasurementState);
  row.cells[kColumnStatus] = supported ? "" : kNoSupport;
  row.SupportMark = supported ? kSupportMarkSupported : kSupportMarkUnsupported;
  // The key is built from the cell texts, with the manual mark taken off, because RemoveRow
  // rebuilds it from the same cells to erase it. Changing either cell later without updating
  // listed_ would leave a stale key behind.
  listed_.insert(
      ListingKey(WithoutManualMarks(row.cells[kColumnHostName]), row.cells[kColumnSerial]));
  rows_.push_back(std::move(row));
  if (observer_) observer_->OnRowAppended(RowCount() - 1);
}

bool CDeviceTable::IsDeviceListed(const DeviceStateRecord& record) const {
  return listed_.count(ListingKey(FieldText(record.HostName), FieldText(record.SerialNumber))) != 0;
}

// A removed row can be unchecked but not checked again. For an unsupported row with the guard
// armed, a check is set and taken back, so the observer hears two changes and ends with the row
// unchecked. Callers that need the outcome have to read it back with IsChecked.
void CDeviceTable::SetChecked(int row, bool checked) {
  if (!InRange(row)) return;
  DeviceRow& target = rows_[static_cast<size_t>(row)];
  if (target.removed && checked) return;
  if (target.checked != checked) {
    target.checked = checked;
    if (observer_) observer_->OnCheckChanged(row);
  }
  // The guard: an unsupported device never stays checked.
  if (guardArmed_ && target.checked && target.SupportMark == kSupportMarkUnsupported) {
    target.checked = false;
    if (observer_) observer_->OnCheckChanged(row);
  }
}

void CDeviceTable::OnSelectAll() {
  for (int row = 0; row < RowCount(); ++row) {
    // Skipping unsupported rows here spares the observer the check and uncheck pair, and keeps
    // them unchecked even when the guard is not armed. Removed rows are turned away by SetChecked.
    if (rows_[static_cast<size_t>(row)].SupportMark != kSupportMarkUnsupported) {
      SetChecked(row, true);
    }
  }
}

void CDeviceTable::OnDeselectAll() {
  for (int row = 0; row < RowCount(); ++row) SetChecked(row, false);
}

void CDeviceTable::RemoveRow(CFWUpdater& updater, int row) {
  // Returning early for a row already removed keeps removedCount_ from counting it twice and the
  // engine from being asked again.
  if (!InRange(row) || rows_[size_t(row)].removed) return;
  SetChecked(row, false);
  updater.RemoveDevice(static_cast<uint32_t>(row));
  DeviceRow& target = rows_[size_t(row)];
  // The row is only flagged: erasing it from rows_ would shift every later index away from its
  // engine key.
  target.removed = true;
  ++removedCount_;
  // A later manual add or import may list the device again.
  listed_.erase(
      ListingKey(WithoutManualMarks(target.cells[kColumnHostName]), target.cells[kColumnSerial]));
  if (observer_) observer_->OnRowRemoved(row);
}

int CDeviceTable::CheckedCount() const {
  int checked = 0;
  for (const DeviceRow& row : rows_) checked += row.checked ? 1 : 0;
  return checked;
}

// Does no range check of its own; the setters that use it test InRange first.
void CDeviceTable::SetCell(int row, int column, const std::string& text) {
  rows_[static_cast<size_t>(row)].cells[column] = text;
  if (observer_) observer_->OnCellChanged(row, column);
}

void CDeviceTable::SetMeasurementCell(int row, const std::string& text) {
  if (!InRange(row)) return;
  SetCell(row, kColumnMeasurement, text);
}

// Returns the full text as shown, so the caller can pass on the same wording: "Sending" with
// "done" appended gives "Sending done". For a row outside the table nothing is stored, and the
// text alone is still written to the debug output and returned.
std::string CDeviceTable::SetStatusCell(int row, const std::string& text, bool append) {
  std::string shown = text;
  if (InRange(row)) {
    if (append) shown = Cell(row, kColumnStatus) + " " + text;
    SetCell(row, kColumnStatus, shown);
  }
  DebugOutput("%s\n", shown.c_str());
  return shown;
}

// Rewrites the address, firmware and measurement cells from the new record. Host name and serial
// number stay as they were, so the row's key in listed_ still matches, and the status text is
// kept.
void CDeviceTable::RefreshUpdatedRow(int row, uint32_t address, const DeviceStateRecord& record) {
  if (!InRange(row)) return;
  SetCell(row, kColumnAddress, FormatIPAddress(address));
  SetCell(row, kColumnFirmwareRelease, FieldText(record.FirmwareRelease));
  SetCell(row, kColumnMeasurement, MeasurementName(record.MeasurementState));
}
