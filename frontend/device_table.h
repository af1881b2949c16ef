#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class CFWUpdater;
struct DeviceEntry;
struct DeviceStateRecord;

// The device table's row logic, without any window system: the Qt list and the
// command line both show this model. Row index == key of the engine's
// DeviceEntry, so rows are only ever appended or all cleared.

enum DeviceColumn : int {
  kColumnHostName = 0,
  kColumnProtocol,
  kColumnAddress,
  kColumnSerial,
  kColumnHardwareRelease,
  kColumnFirmwareRelease,
  kColumnMeasurement,
  kColumnStatus,
  kColumnCount,
};

struct ColumnSpec {
  const char* heading;
  int width;  // pixels; Status takes the rest of the list's width
};
extern const ColumnSpec kDeviceColumns[kColumnCount];
// Sum of the fixed widths, subtracted from the list's width for Status.
constexpr int kFixedColumnsWidth = 610;

// Kept with each row: whether the engine can update the device.
constexpr uint32_t kSupportMarkUnsupported = 1;
constexpr uint32_t kSupportMarkSupported = 2;

// A row key with every bit set: "append after the last row".
constexpr uint32_t kRowKeyNotSet = 0xFFFFFFFFu;

constexpr const char* kManualMark = "*";
constexpr const char* kNotAvailable = "n.a.";
constexpr const char* kNoSupport = "No Support";

const char* ProtocolName(uint32_t hardwareType);
// A host name cell without the manual marks ("*").
std::string WithoutManualMarks(const std::string& text);
const char* MeasurementName(uint32_t measurementState);

struct DeviceRow {
  std::string cells[kColumnCount];
  bool checked = false;
  uint32_t SupportMark = kSupportMarkUnsupported;
  // Taken off the list by the user: shown nowhere and never checked, while
  // its index stays the engine's key.
  bool removed = false;
};

// Told about every change, so a view can follow the model.
class CDeviceTableObserver {
 public:
  virtual ~CDeviceTableObserver() = default;
  virtual void OnTableCleared() = 0;
  virtual void OnRowAppended(int row) = 0;
  virtual void OnCellChanged(int row, int column) = 0;
  virtual void OnCheckChanged(int row) = 0;
  virtual void OnRowRemoved(int row) { (void)row; }
};

class CDeviceTable {
 public:
  void SetObserver(CDeviceTableObserver* observer) { observer_ = observer; }

  int RowCount() const { return static_cast<int>(rows_.size()); }
  const DeviceRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
  const std::string& Cell(int row, int column) const;

  void ClearDeviceTable();

  // Hand the device to the engine and append its row; key is in/out.
  bool AddDeviceRow(CFWUpdater& updater, uint32_t& nextKey, uint32_t address,
                    const DeviceStateRecord& record, bool manual);
  bool ReAddManualDevice(CFWUpdater& updater, uint32_t& nextKey, DeviceEntry entry);
  void FillDeviceRow(const DeviceStateRecord& record, uint32_t address, bool supported,
                     bool manual);

  // True when a row shows this host name (ignoring "*") and serial number
  // cell. Hashed, so a search does not rescan the table per row.
  bool IsDeviceListed(const DeviceStateRecord& record) const;

  // Sets the check state as a click would; the guard undoes it for an
  // unsupported row once the list is initialised.
  void SetChecked(int row, bool checked);
  bool IsChecked(int row) const { return InRange(row) && rows_[size_t(row)].checked; }
  void ArmGuard() { guardArmed_ = true; }
  bool GuardArmed() const { return guardArmed_; }
  void OnSelectAll();
  void OnDeselectAll();
  // Takes a row off the list: unchecked, not shown, its key kept (the rows
  // after it keep theirs). The engine forgets the device for this session:
  // no campaign selects it, a manual add may list it again, and a manual
  // device is not listed again by the next search. A found device is, when it
  // answers that search.
  void RemoveRow(CFWUpdater& updater, int row);
  bool IsRemoved(int row) const { return InRange(row) && rows_[size_t(row)].removed; }
  int ShownRowCount() const { return RowCount() - removedCount_; }
  int CheckedCount() const;

  void SetMeasurementCell(int row, const std::string& text);
  // Returns the text that went to the debug output.
  std::string SetStatusCell(int row, const std::string& text, bool append);
  void RefreshUpdatedRow(int row, uint32_t address, const DeviceStateRecord& record);

 private:
  bool InRange(int row) const { return row >= 0 && row < RowCount(); }
  static std::string ListingKey(const std::string& hostName, const std::string& serial);
  void SetCell(int row, int column, const std::string& text);

  std::vector<DeviceRow> rows_;
  std::unordered_set<std::string> listed_;
  CDeviceTableObserver* observer_ = nullptr;
  bool guardArmed_ = false;
  int removedCount_ = 0;
};
