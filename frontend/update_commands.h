#pragma once

#include <cstdint>
#include <string>

class CDeviceTable;
class CFWUpdater;
struct UpdateStatusMessage;
struct UpdateResultMessage;
struct UpdateProcessingMessage;

// Texts of the window, used exactly as they stand.
constexpr const char* kMainTitle = "Valdren QUINTOR Maintenance Tool";
constexpr const char* kCampaignTitle = "Maintenance Tool";
constexpr const char* kUpdateTitle = "Firmware Update";
constexpr const char* kNoFirmwareText = "Please select a valid FW file at first!";
constexpr const char* kNoDeviceText = "Please select any Quintor devices for update!";
constexpr const char* kImproperFirmwareText = "Improper firmware selected!";
constexpr const char* kWrongPasswordText = "Wrong password!";
constexpr const char* kUpdateButtonFirst = "&Update FW";
constexpr const char* kStopButton = "Stop Update";
// The stop button once a stop was asked for, until the worker has ended.
constexpr const char* kStoppingButton = "Stopping...";
// After a first stop, while devices are still brought back: the button asks
// before it gives up on them.
constexpr const char* kGiveUpButton = "Give Up";
constexpr const char* kGiveUpText =
    "Devices are still restarting after their update. Give up on them? Their measurement may "
    "stay off and their firmware unverified.";
constexpr const char* kStopAndCloseText =
    "An update is running. Stop the update and close the window once it has stopped?";
constexpr const char* kNoDeviceFound = "No QUINTOR found";
// Escape on a window whose table holds rows: asked before they go.
constexpr const char* kCloseWithRowsText =
    "Close the window? The devices in the table are not kept.";
constexpr const char* kFirmwareFilter = "Firmware files (*.qn)|*.qn|";
constexpr const char* kFirmwareDialogTitle = "Select Firmware File";
constexpr const char* kFirmwareExtension = "qn";
constexpr const char* kImportFilter = "Import files (*.txt)|*.txt|All files (*)|*|";
constexpr const char* kImportDialogTitle = "Select file for import";
constexpr const char* kImportExtension = "txt";
constexpr const char* kSummaryTitle = "Summary";
// The start folder of the firmware dialog, relative to the working folder.
constexpr const char* kFirmwareFolder = "./firmware";
// The firmware path field holds at most this many characters.
constexpr size_t kFirmwarePathChars = 511;

// Nominal waits of the front ends' side of a campaign: a stop gets this
// long, beside the engine's end wait, before qmt gives up on the worker.
constexpr uint32_t kStopSleepMs = 3000;
// "Stop Update" takes clicks only after it has been shown this long, so a
// click queued for "&Update FW" never stops the campaign it started.
constexpr uint32_t kStopArmMs = 500;

// What the window is doing; every enabled control derives from it.
enum class WindowPhase {
  Idle,
  Searching,
  Campaign,  // from Start until the worker's end has been handled
};

struct CommandState {
  bool commands;      // Search, Select/Deselect All, "...", Add Manually, Import
  bool updateButton;  // "&Update FW" / "Stop Update"
  bool table;
};
CommandState DeriveCommandState(WindowPhase phase);

enum class StartCheck {
  NoRows,           // nothing happens
  NoFirmware,       // kNoFirmwareText
  NoneChecked,      // kNoDeviceText
  FirmwareRefused,  // kImproperFirmwareText and the engine's FirmwareRefusal()
  // The published sums or signatures refused the image: the campaign
  // controller's Trust().refusal.
  FirmwareDistrusted,
  Ready,
};

// First steps of "&Update FW": the firmware test, then the rows handed to the
// engine with their check state (checked rows get a blank Status cell), then
// the image read for the campaign, whose digest the front ends show.
// checkedRows receives the number of checked rows.
StartCheck PrepareCampaign(CDeviceTable& table, CFWUpdater& updater, uint32_t* checkedRows);

// The state of a campaign as the window sees it.
class CUpdateSession {
 public:
  bool UpdateRunning() const { return updateRunning_; }
  bool PasswordAccepted() const { return passwordAccepted_; }
  void AcceptPassword() { passwordAccepted_ = true; }
  void Started() {
    updateRunning_ = true;
    stoppedByUser_ = false;
  }
  // After StopUpdate: the summary then reports a stop by the user, also when
  // the worker's end was already queued when the stop was handled.
  void Stopped() {
    updateRunning_ = false;
    stoppedByUser_ = true;
  }
  void StopRequested() { stoppedByUser_ = true; }
  // At the worker's end: whether the summary is the one of a stop.
  bool TakeEnd() {
    bool stopped = stoppedByUser_ || !updateRunning_;
    updateRunning_ = false;
    stoppedByUser_ = false;
    return stopped;
  }

 private:
  bool updateRunning_ = false;
  bool passwordAccepted_ = false;
  bool stoppedByUser_ = false;
};

// The worker's progress messages applied to the table.
void ApplyUpdateStatus(CDeviceTable& table, const UpdateStatusMessage& message);
void ApplyUpdateResult(CDeviceTable& table, const UpdateResultMessage& message);
// The window title for a processing message.
std::string ProcessingTitle(const char* hostName);
// The title while several devices are updated at once: the engine's text
// names how many ("Maintenance Tool: Processing 3 devices").
std::string ProcessingDevicesTitle(const char* devicesText);

// "Firmware firmware1_3_0_12.qn, 123456 bytes, SHA-256 <hex>": what is sent,
// as the front ends show it before a campaign.
std::string FirmwareDigestText(const CFWUpdater& updater);

// The question before a campaign starts: "Update 12 devices to 1.3.0.12 (3
// improper version, 4 at once, canary 1)?". The parts in brackets that do
// not apply (none improper, one at a time, no canary) are left out.
std::string CampaignConfirmationText(uint32_t devices, const std::string& version,
                                     uint32_t improper, uint32_t atOnce, uint32_t canary);

// The firmware field's version line: "Version 1.3.0.12 (from the file name)".
std::string FirmwareVersionText(const std::string& version);

// Where the firmware dialog starts: the folder of the current path when its
// last separator stands after the first character, else kFirmwareFolder.
std::string FirmwareStartFolder(const std::string& currentPath);
