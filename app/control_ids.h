#pragma once

// The main window's control identifiers, kept from its dialog template: the
// window finds its buttons by them (MaintenanceToolDlg::Button) and so do its
// tests.
struct ControlId {
  static constexpr int kClose = 2;
  static constexpr int kSearch = 1003;
  static constexpr int kSelectAll = 1043;
  static constexpr int kDeselectAll = 1116;
  static constexpr int kUpdate = 1117;  // "&Update FW", "Stop Update" while a campaign runs
  static constexpr int kBrowse = 1119;  // "...", the firmware file
  static constexpr int kAddManually = 1121;
  static constexpr int kImport = 1127;
  static constexpr int kHistory = 1131;  // "&History...", the campaign history
};
