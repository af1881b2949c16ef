/*
 * Holds the steps and texts around an update campaign: which controls are enabled, what is checked
 * before a start, how progress messages reach the table and what the titles and questions say.
 * PrepareCampaign hands rows to the updater by their table index, and the two Apply functions read
 * a message's key as such an index.
 */
#include "frontend/update_commands.h"

#include <cstdio>

#include "frontend/device_table.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

CommandState DeriveCommandState(WindowPhase phase) {
  switch (phase) {
    case WindowPhase::Idle:
      return {true, true, true};
    case WindowPhase::Searching:
      return {false, false, true};
    case WindowPhase::Campaign:
      // Only the stop button (and Close) work while the worker runs.
      return {false, true, false};
  }
  return {false, false, false};
}

StartCheck PrepareCampaign(CDeviceTable& table, CFWUpdater& updater, uint32_t* checkedRows) {
  // Set before the early returns, so a caller never reads an old count; a null pointer is
  // accepted.
  if (checkedRows) *checkedRows = 0;
  if (table.RowCount() == 0) return StartCheck::NoRows;
  if (!updater.HasFirmware()) return StartCheck::NoFirmware;
  updater.ResetCounters();
  uint32_t checked = 0;
  for (int row = 0; row < table.RowCount(); ++row) {
    bool selected = table.IsChecked(row);
    if (selected) {
      ++checked;
      // The blank goes in while the rows are walked, before the image is read, so it stays even
      // when the firmware is then refused.
      table.SetStatusCell(row, " ", false);
    }
    updater.MarkDevice(static_cast<uint32_t>(row), selected);
  }
  if (checkedRows) *checkedRows = checked;
  if (checked == 0) return StartCheck::NoneChecked;
  // Read now, so what the user is shown is what every device gets; an image
  // read earlier (and checked then) is not read again.
  if (updater.LoadedFirmware()) return StartCheck::Ready;
  return updater.LoadFirmwareImage() ? StartCheck::Ready : StartCheck::FirmwareRefused;
}

std::string FirmwareDigestText(const CFWUpdater& updater) {
  return std::string("Firmware ") + updater.FirmwareFileName() + ", " +
         std::to_string(updater.FirmwareSize()) + " bytes, SHA-256 " + updater.FirmwareSha256();
}

std::string CampaignConfirmationText(uint32_t devices, const std::string& version,
                                     uint32_t improper, uint32_t atOnce, uint32_t canary) {
  std::string text = "Update " + std::to_string(devices) + (devices == 1 ? " device" : " devices") +
                     " to " + version;
  std::string details;
  auto add = [&details](const std::string& part) {
    // The separator depends on what is already there: 3 improper, 1 at once and canary 1 give "3
    // improper version, canary 1".
    details += (details.empty() ? "" : ", ") + part;
  };
  if (improper > 0) add(std::to_string(improper) + " improper version");
  if (atOnce > 1) add(std::to_string(atOnce) + " at once");
  if (canary > 0) add("canary " + std::to_string(canary));
  if (!details.empty()) text += " (" + details + ")";
  return text + "?";
}

std::string FirmwareVersionText(const std::string& version) {
  return version.empty() ? std::string() : "Version " + version + " (from the file name)";
}

void ApplyUpdateStatus(CDeviceTable& table, const UpdateStatusMessage& message) {
  std::string text = FieldText(message.text);
  // A key above 0x7FFFFFFF does not fit an int row, so -1 stands for it.
  int row = message.key > 0x7FFFFFFFu ? -1 : static_cast<int>(message.key);
  if (message.kind == kUpdateStatusMeasurementCell) {
    table.SetMeasurementCell(row, text);
    return;
  }
  // A message of any other kind changes nothing.
  if (message.kind == kUpdateStatusStatusCell) table.SetStatusCell(row, text, message.append != 0);
}

void ApplyUpdateResult(CDeviceTable& table, const UpdateResultMessage& message) {
  int row = message.key > 0x7FFFFFFFu ? -1 : static_cast<int>(message.key);
  table.RefreshUpdatedRow(row, message.address, message.record);
}

std::string ProcessingDevicesTitle(const char* devicesText) {
  // Null and empty text both give the bare title; the null test must come first because the second
  // test reads through the pointer.
  if (!devicesText || devicesText[0] == '\0') return kCampaignTitle;
  return std::string(kCampaignTitle) + ": Processing " + devicesText;
}

std::string ProcessingTitle(const char* hostName) {
  if (!hostName || hostName[0] == '\0') return kCampaignTitle;
  return std::string(kCampaignTitle) + ": Processing '" + hostName + "'";
}

std::string FirmwareStartFolder(const std::string& currentPath) {
  size_t separator = currentPath.find_last_of("/\\");
  // No separator, or only one at the very start, gives the default folder: /a.qn leads to
  // kFirmwareFolder, /fw/a.qn to /fw.
  if (separator == std::string::npos || separator == 0) return kFirmwareFolder;
  return currentPath.substr(0, separator);
}
