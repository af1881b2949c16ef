// The windows against the simulated plant, on the offscreen platform with
// scaled time. One simulator plays every device of this binary; each test
// makes its own engine, so the manual list starts empty per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/add_quintor_dlg.h"
#include "app/check_list_ctrl.h"
#include "app/control_ids.h"
#include "app/device_detail_dlg.h"
#include "app/dialog_seam.h"
#include "app/import_dialog.h"
#include "app/maintenance_tool_dlg.h"
#include "app/password_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/firmware_trust.h"
#include "frontend/update_commands.h"
#include "history/history_db.h"
#include "openpgp/keyring.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"
#include "tests/support/test_signer.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Standard output of a shell command run here, on the tool side.
std::string CommandOutput(const std::string& command) {
  // Also empty when the command can't be started. The exit status is dropped, so a caller that
  // needs output has to check for it, as the export test does.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// An input filter on the tool side, as a desktop's firewall would have it:
// policy drop, then whatever rules are added. Removed on destruction.
class ToolFirewall {
 public:
  // Deleting the table takes its chain and rules along. Left behind, the drop policy would also
  // silence the tests that follow. A failure is ignored, since the table may not have been made.
  ~ToolFirewall() { (void)std::system("nft delete table inet qmt_gui_test 2>/dev/null"); }
  // The single quotes keep the shell from reading the braces and semicolons that belong to nft.
  // From here on input is dropped unless a rule added later accepts it.
  bool DropAll() {
    return std::system(
               "nft add table inet qmt_gui_test && nft 'add chain inet qmt_gui_test input "
               "{ type filter hook input priority 0; policy drop; }'") == 0;
  }
  // The rule goes through the shell unquoted, so it has to be plain words such as "udp dport 49162
  // accept".
  bool Add(const std::string& rule) {
    return std::system(("nft add rule inet qmt_gui_test input " + rule).c_str()) == 0;
  }
};

// The rule that docs/firewall.md gives for nftables: the line after its marker.
std::string DocumentedNftRule() {
  // Searches for the command's fixed start and returns the rest of that line, because Add puts it
  // into this test's own table rather than into the "filter" table named on the page. An empty
  // result means that the page has no such line.
  std::string doc = ReadFile(std::string(QMT_SOURCE_DIR) + "/docs/firewall.md");
  const std::string marker = "nft add rule inet filter input ";
  size_t at = doc.find(marker);
  if (at == std::string::npos) return std::string();
  size_t end = doc.find('\n', at);
  return doc.substr(at + marker.size(), end - at - marker.size());
}

// Goes to the plant with its set-up. The timeouts given to Until are not multiplied by it.
constexpr double kScale = 0.02;

// Plant: listed by the search in serial order 100, 150, 200, 300, 400, 500;
// the two "n.a." devices are only reachable by address.
enum Device : uint32_t {
  // The values index the rows in PlantSpecs and go into Address, so a new device needs its row at
  // the same position. One put in the middle moves the addresses of those after it, and the
  // sorting test relies on addresses that rise with these numbers.
  kRunning300,      // 11, measurement running
  kStopped100,      // 12
  kProfibus200,     // 3, "No Support"
  kPcVariant400,    // 10, "n.a." cells, "No Support"
  kModbus150,       // 13
  kBigTransfer500,  // 14, for the stop during a transfer
  kUnlistedOk,      // 14, serial "n.a.": the search skips it
  kUnlistedOld,     // 5, serial "n.a.": answers, but cannot be updated
  kOutsideSubnet,   // 11, its replies name an address outside every local subnet
  kSlowBackKept,    // 12, measurement running, slow restart, silent to the search
  kSlowBackLeft,    // 12, the same, for the campaign that gives up on it
  // Sizes the row table and the device list. A device without a row would still compile: its row
  // is filled with zeros and null texts.
  kDeviceCount
};

uint32_t Address(uint32_t device) {
  return sim::PlantAddress(0, device);
}
// No device of the plant answers here: manual add reports "No response" for it and the import
// counts it as not reachable. The plant must not grow onto this address.
const uint32_t kNobody = sim::MakeAddress(10, 201, 1, 250);

std::vector<sim::DeviceConfig> PlantSpecs() {
  struct Row {
    uint32_t type;
    const char* serial;
    const char* host;
    bool running;
  } rows[kDeviceCount] = {
      {11, "300", "QN-Running", true},  {12, "100", "QN-Stopped", false},
      {3, "200", "QN-Profibus", false}, {10, "400", "QN-PC", false},
      {13, "150", "QN-Modbus", false},  {14, "500", "QN-Big", false},
      {14, "n.a.", "QN-Hidden", false}, {5, "n.a.", "QN-Old", false},
      {11, "50", "QN-Far", false},      {12, "700", "QN-Slow", true},
      {12, "800", "QN-Late", true},
  };
  // Filled by index, so that devices[i] belongs to enum value i. The exceptions for single devices
  // have to come after the loop, which writes the same restartSilentMs to all of them.
  std::vector<sim::DeviceConfig> devices(kDeviceCount);
  for (uint32_t i = 0; i < kDeviceCount; ++i) {
    devices[i].address = Address(i);
    devices[i].hardwareType = rows[i].type;
    devices[i].serialNumber = rows[i].serial;
    devices[i].hostName = rows[i].host;
    devices[i].measurementRunning = rows[i].running;
    devices[i].firmwareRelease = "1.0.0.0";
    devices[i].adminPassword = kDefaultDeviceAdminPassword;
    devices[i].restartSilentMs = 2000;
  }
  // The search reaches this device and it replies, but the reply names this foreign address, so
  // the device must not turn up in the list.
  devices[kOutsideSubnet].trailerAddress = sim::MakeAddress(192, 168, 50, 1);
  // Restarts long enough for a stop to meet them, within the engine's wait;
  // only imported, so the search's rows stay the same.
  for (uint32_t slow : {kSlowBackKept, kSlowBackLeft}) {
    devices[slow].restartSilentMs = 60000;
    devices[slow].ignoresMulticast = true;
  }
  return devices;
}

campaign::PlantSetup ThisPlant() {
  return {.devices = PlantSpecs(), .timeScale = kScale, .folderPrefix = "qmt-gui"};
}

std::string WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary, so the file is written out and closed by the end of this statement
  // and the path can be handed on at once. An existing file is replaced, which matters because
  // several tests use the same names in one folder.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Runs the event loop until done() or the real time-out.
bool Until(const std::function<bool()>& done, int timeoutMs = 30000) {
  // Counts just the 5 ms sleeps, not the time spent on events, so the wait can run longer than
  // timeoutMs but not shorter: 30000 gives 6000 passes. Events run before done() is asked, so even
  // a condition that already holds sees one round of them first.
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents();
    if (done()) return true;
    usleep(5000);
  }
  return done();
}

// Answers the next modal dialog of type T once it is up.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  // On the heap because this function returns before the dialog exists. Call it before the click
  // that opens the dialog: that click blocks in the dialog's own event loop, and this timer fires
  // inside it. What act captures by reference has to live until then.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    T* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    // Nothing modal yet, or a dialog of another type: try again in 5 ms.
    if (!dialog) return;
    // Stopped before act runs, since act may spin the event loop itself, as the manual add does
    // through Until, and the timer would then call it a second time.
    timer->stop();
    // The timer is still emitting this signal, so it can't be deleted on the spot.
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

// Fixture with a window, engine and checker per test, over a plant that the tests share. Message
// boxes, file dialogs and questions go to handlers that record the call and answer at once, so a
// click that leads to one of them returns without a person. The password, add and import dialogs
// are real, and WhenModal drives them.
class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    // An ASSERT that fails in a called function returns from that function alone; the macro ends
    // SetUp as well, before plant is used.
    ASSERT_NO_FATAL_FAILURE(campaign::UsePlant(ThisPlant, &plant));
    // The file lies in the plant's folder, so what one test saves can reach the next; the column
    // width test puts its change back for that reason.
    settings = std::make_unique<CSettings>(plant->dir + "/settings.ini");
    updater = std::make_unique<CFWUpdater>();
    checker = std::make_unique<CUnicastIPChecker>(updater.get());
    CDialogSeam::SetMessageHandler([this](const MessageBoxCall& call) { boxes.push_back(call); });
    // Hands back whatever nextFile holds at that moment; an empty string stands for a cancelled
    // dialog.
    CDialogSeam::SetFileHandler([this](const FileDialogCall& call) {
      fileCalls.push_back(call);
      return nextFile;
    });
    CDialogSeam::SetQuestionHandler([this](const MessageBoxCall& call) {
      questions.push_back(call.text.toStdString());
      return answer;
    });
  }
  void TearDown() override {
    // The window goes first: it was built on the engine, the checker and the settings, and the
    // handlers it may still call are in place until it is gone. The handlers are then cleared
    // because they hold this fixture.
    window.reset();
    CDialogSeam::SetMessageHandler(nullptr);
    CDialogSeam::SetFileHandler(nullptr);
    CDialogSeam::SetQuestionHandler(nullptr);
  }

  // Opens the main window and lets its first search run.
  void Open() {
    window = std::make_unique<MaintenanceToolDlg>(*updater, *checker, *settings);
    window->show();
    ASSERT_TRUE(
        Until([&] { return window->Button(ControlId::kSearch)->isEnabled() && Searched(); }));
  }
  bool Searched() {
    // Idle alone isn't enough, since a window that hasn't begun its first search is idle too. A
    // finished search leaves either rows or the notice.
    return !window->Searching() &&
           (window->Table().RowCount() > 0 || window->Notice()->isVisible());
  }
  void Search() {
    window->Button(ControlId::kSearch)->click();
    ASSERT_TRUE(
        Until([&] { return Searched() && window->Button(ControlId::kSearch)->isEnabled(); }));
  }
  // The row in the table, which sorting and filtering leave alone, not the position in the view.
  // Gives -1 for a device that isn't listed, so check it where the device might be missing.
  int RowOf(uint32_t device) {
    std::string address = sim::FormatAddress(Address(device));
    for (int row = 0; row < window->Table().RowCount(); ++row) {
      if (window->Table().Cell(row, kColumnAddress) == address) return row;
    }
    return -1;
  }
  // A real click at the box's centre, so the list's own refusals are tested; Table().SetChecked
  // goes past the mouse. The row is scrolled into view first because the click's position is
  // relative to the viewport.
  void ClickCheckBox(int row) {
    CCheckListCtrl* list = window->List();
    list->scrollTo(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->CheckBoxRect(row).center());
  }
  std::string FirmwareFile(const std::string& name) {
    // The version comes from the file's name, so the content can be plain filler:
    // firmware2_0_0_0.qn counts as 2.0.0.0. The 30000 bytes come back in the confirmation and the
    // tool tip, where a test compares them.
    return WriteFile(plant->dir + "/" + name, std::string(30000, 'F'));
  }
  void ChooseFirmware(const std::string& path) {
    // Set before the click, as the file handler reads it during the click.
    nextFile = QString::fromStdString(path);
    window->Button(ControlId::kBrowse)->click();
  }
  // Must be armed before the click on the update button, and just once per window, because an
  // accepted password isn't asked for again.
  void AcceptNextPassword() {
    WhenModal<CPasswordDlg>([](CPasswordDlg* dialog) {
      dialog->PasswordField()->setText("KRW60718");
      dialog->OkButton()->click();
    });
  }
  // Starts a campaign for the big-transfer device and returns its row once
  // the transfer moves.
  int StartBigTransfer(const std::string& fileName) {
    std::string big = plant->dir + "/" + fileName;
    // 400 times the usual file, so the transfer is still running when the test stops it or closes
    // the window.
    WriteFile(big, std::string(12000000, 'B'));
    ChooseFirmware(big);
    int row = RowOf(kBigTransfer500);
    window->Table().SetChecked(row, true);
    AcceptNextPassword();
    // More than one test sends to this device on the same plant, so the count is compared with its
    // value before the click and not with zero.
    uint64_t before = plant->simulator.Query(Address(kBigTransfer500)).byteCount;
    window->Button(ControlId::kUpdate)->click();
    questions.clear();  // the confirmation
    // An EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(
        Until([&] { return plant->simulator.Query(Address(kBigTransfer500)).byteCount > before; }));
    return row;
  }
  // Every caption of top shown whole, measured with the widget's own font;
  // every button in the window's font.
  void ExpectCaptionsWhole(QWidget* top, const std::string& where) {
    // Hidden widgets are passed over. The "&" is removed before measuring because it marks the
    // shortcut and isn't drawn.
    for (auto* button : top->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      QString text = button->text().remove('&');
      EXPECT_LE(button->fontMetrics().horizontalAdvance(text), button->contentsRect().width())
          << where << ": " << text.toStdString();
      EXPECT_LE(button->sizeHint().width(), button->width()) << where << ": " << text.toStdString();
      EXPECT_EQ(button->font(), top->font()) << where << ": " << text.toStdString();
    }
    for (auto* label : top->findChildren<QLabel*>()) {
      // A label that wraps may take a second line, so its full text needn't fit the width.
      if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
      // A label's "&" marks its shortcut and takes no room.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(QString(label->text()).remove('&')),
                label->contentsRect().width())
          << where << ": " << label->text().toStdString();
    }
  }
  // Rows a search with the documented rule lists, by host name.
  static std::vector<std::string> ListedHosts() {
    // In order of the serials 100 to 500. QN-PC shows "n.a." in its serial cell but still takes
    // the place of its 400, between 300 and 500.
    return {"QN-Stopped", "QN-Modbus", "QN-Profibus", "QN-Running", "QN-PC", "QN-Big"};
  }
  std::vector<std::string> Hosts() {
    std::vector<std::string> hosts;
    for (int row = 0; row < window->Table().RowCount(); ++row) {
      hosts.push_back(window->Table().Cell(row, kColumnHostName));
    }
    return hosts;
  }
  // Alt and a key as the keyboard gives it: to the widget with the focus,
  // where shortcuts are looked up.
  void PressAlt(Qt::Key key) {
    window->activateWindow();
    // Without an active window there is no focus widget, and the key would go to the window
    // instead of where a user's key lands.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window.get(), key, Qt::AltModifier);
  }
  // Each command's Alt shortcut, by button.
  std::vector<std::string> Shortcuts() {
    std::vector<std::string> keys;
    for (int id : {1121, 1127, 1043, 1116, 1117, 2}) {
      keys.push_back(QKeySequence::mnemonic(window->Button(id)->text()).toString().toStdString());
    }
    return keys;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text.toStdString());
    return texts;
  }

  campaign::SimPlant* plant = nullptr;
  std::unique_ptr<CSettings> settings;
  std::unique_ptr<CFWUpdater> updater;
  std::unique_ptr<CUnicastIPChecker> checker;
  // Declared after the objects it refers to, so it would also be destroyed before them if TearDown
  // hadn't reset it.
  std::unique_ptr<MaintenanceToolDlg> window;
  std::vector<MessageBoxCall> boxes;
  std::vector<FileDialogCall> fileCalls;
  QString nextFile;
  std::vector<std::string> questions;
  bool answer = true;
};

TEST_F(Gui, OpeningSearchesOnceAndListsByserialNumber) {
  // Counters start at zero, so that exactly one multicast request at a device proves a single
  // search on opening.
  ASSERT_TRUE(plant->simulator.ResetCounters());
  Open();
  const char* expected[][3] = {
      {"QN-Stopped", "100", "ETHERNET-IP"},        {"QN-Modbus", "150", "MODBUS"},
      {"QN-Profibus", "200", "PROFIBUS"},          {"QN-Running", "300", "PROFINET"},
      {"QN-PC", "n.a.", "INDUSTRIAL-ETHERNET PC"}, {"QN-Big", "500", "INDUSTRIAL-ETHERNET"},
  };
  ASSERT_EQ(window->Table().RowCount(), 6);
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(window->Table().Cell(row, kColumnHostName), expected[row][0]) << row;
    EXPECT_EQ(window->Table().Cell(row, kColumnSerial), expected[row][1]) << row;
    EXPECT_EQ(window->Table().Cell(row, kColumnProtocol), expected[row][2]) << row;
  }
  EXPECT_EQ(window->Table().Cell(2, kColumnStatus), "No Support");
  EXPECT_EQ(window->Table().Cell(3, kColumnMeasurement), "Running");  // the sim's running flag
  EXPECT_EQ(plant->simulator.Query(Address(kRunning300)).multicastRequests, 1u);
  EXPECT_EQ(plant->simulator.Query(Address(kOutsideSubnet)).multicastRequests, 1u)
      << "it answered, and its reply was dropped";
  EXPECT_FALSE(window->Notice()->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), "Valdren QUINTOR Maintenance Tool");
  EXPECT_TRUE(boxes.empty());

  // The screenshot of a populated window, kept as a build artefact.
  QDir().mkpath(QString::fromStdString(testnet::BinaryDir() + "/artifacts"));
  window->resize(window->size());
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->grab().save(
      QString::fromStdString(testnet::BinaryDir() + "/artifacts/main-window.png")));
}

TEST_F(Gui, UnsupportedRowCannotBeCheckedAndSelectAllSkipsIt) {
  Open();
  int profibus = RowOf(kProfibus200);
  int supported = RowOf(kStopped100);
  ASSERT_GE(profibus, 0);
  ClickCheckBox(profibus);
  EXPECT_FALSE(window->Table().IsChecked(profibus));
  ClickCheckBox(supported);
  EXPECT_TRUE(window->Table().IsChecked(supported));
  window->Button(ControlId::kSelectAll)->click();
  for (int row = 0; row < window->Table().RowCount(); ++row) {
    // Holds in both directions: supported rows are checked, including the one clicked before, and
    // the others are not.
    EXPECT_EQ(window->Table().IsChecked(row),
              window->Table().Row(row).SupportMark == kSupportMarkSupported)
        << row;
  }
  window->Button(ControlId::kDeselectAll)->click();
  for (int row = 0; row < window->Table().RowCount(); ++row) {
    EXPECT_FALSE(window->Table().IsChecked(row)) << row;
  }
}

TEST_F(Gui, ManualAddGivesEachMessageAndAppendsAnAcceptedDevice) {
  Open();
  int rows = window->Table().RowCount();
  struct Try {
    std::string text;
    std::string message;   // empty: accepted
    bool beforeAnySearch;  // refused at once, no check on the network
  };
  const std::string running = sim::FormatAddress(Address(kRunning300));
  const std::string nobody = sim::FormatAddress(kNobody);
  const std::string old = sim::FormatAddress(Address(kUnlistedOld));
  // The accepted address comes last because it ends the dialog; an entry after it would type into
  // a dialog that is done. The first eight are refused inside the click, and the other refusals
  // may come after the check has run.
  std::vector<Try> tries = {
      {"10.0.0.300", "Invalid IP address: 10.0.0.300", true},
      {"10.0.0", "Invalid IP address: 10.0.0", true},
      {"", "Invalid IP address", true},
      {"10.201.1. 1", "Invalid IP address: 10.201.1. 1", true},
      {"127.0.0.1", "Invalid IP address: 127.0.0.1 is a loopback address", true},
      {"239.1.2.3", "Invalid IP address: 239.1.2.3 is a multicast address", true},
      {"10.201.255.255", "Invalid IP address: 10.201.255.255 is a broadcast address", true},
      {"10.201.0.1", "Invalid IP address: 10.201.0.1 is this PC's own address", true},
      {running, "IP address is already in list: " + running, false},
      {nobody, "No response from specified IP address: " + nobody, false},
      {old, "Hardware type is not supported: " + old, false},
      {sim::FormatAddress(Address(kUnlistedOk)), "", false},
  };
  ASSERT_TRUE(plant->simulator.ResetCounters());
  bool finished = false;
  // The whole table of attempts runs inside this one modal dialog, while the click that opened it
  // is still waiting.
  WhenModal<CAddQuintorDlg>([&](CAddQuintorDlg* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Add QUINTOR");
    for (const Try& attempt : tries) {
      boxes.clear();
      dialog->AddressField()->setText(QString::fromStdString(attempt.text));
      dialog->OkButton()->click();
      // A refusal on the spot has its box by the time click() returns; Checking() shows that no
      // background check was begun.
      if (attempt.beforeAnySearch) {
        EXPECT_FALSE(dialog->Checking()) << attempt.text;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{attempt.message}) << attempt.text;
        continue;
      }
      // The check runs off the window's thread; the dialog waits for it.
      EXPECT_TRUE(Until([&] { return !dialog->Checking(); })) << attempt.text;
      // An accepted address brings no box and ends the dialog, so what it did is checked on the
      // table below.
      if (!attempt.message.empty()) {
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{attempt.message}) << attempt.text;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Add QUINTOR");
      }
    }
    finished = true;
  });
  window->Button(ControlId::kAddManually)->click();
  // Fails if the loop didn't get to its end, where the EXPECTs of the remaining attempts would
  // have been skipped.
  ASSERT_TRUE(finished);
  // The already-listed address was refused without a request.
  EXPECT_EQ(plant->simulator.Query(Address(kRunning300)).unicastRequests, 0u);
  ASSERT_EQ(window->Table().RowCount(), rows + 1);
  // The star marks a device that was added by address and not found by the search.
  EXPECT_EQ(window->Table().Cell(rows, kColumnHostName), "*QN-Hidden");
  EXPECT_EQ(window->Table().Cell(rows, kColumnStatus), "");
  ClickCheckBox(rows);
  EXPECT_TRUE(window->Table().IsChecked(rows));

  // Kept for the run: back after the next search, once, with its "*".
  Search();
  // Twice, so that a copy added per search would show up as a second row.
  Search();
  int shown = 0;
  for (int row = 0; row < window->Table().RowCount(); ++row) {
    if (window->Table().Cell(row, kColumnHostName) == "*QN-Hidden") ++shown;
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(window->Table().Cell(window->Table().RowCount() - 1, kColumnHostName), "*QN-Hidden");
}

TEST_F(Gui, ImportGivesTheExactSummary) {
  Open();
  int rows = window->Table().RowCount();
  std::string list =
      sim::FormatAddress(Address(kUnlistedOk)) + "\r\n" + sim::FormatAddress(Address(kUnlistedOk)) +
      "\r\n\r\n" + sim::FormatAddress(Address(kRunning300)) + "\r\n" + sim::FormatAddress(kNobody) +
      "\r\n192.168.77.1\r\n" + sim::FormatAddress(Address(kUnlistedOld)) + "\r\n" +
      "10.201.1.2 # comment\r\n127.0.0.1\r\n";
  nextFile = QString::fromStdString(WriteFile(plant->dir + "/import.txt", list));
  // Returns after the import is over, as its dialog is modal, so the summary can be checked
  // without waiting.
  window->Button(ControlId::kImport)->click();
  ASSERT_EQ(fileCalls.size(), 1u);
  EXPECT_EQ(fileCalls[0].title.toStdString(), "Select file for import");
  EXPECT_EQ(fileCalls[0].filter.toStdString(), "Import files (*.txt);;All files (*)");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption.toStdString(), "Summary");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].text.toStdString(),
            "IP Addresses Import:\n"
            "         -Imported: \t1\n"
            "    -Not supported: \t1\n"
            " -Already existing: \t1\n"
            "    -Not reachable: \t2\n"
            "          -Invalid: \t3 ");
  // Every line that gave no row, by number, text and reason.
  const std::string hidden = sim::FormatAddress(Address(kUnlistedOk));
  // The CRLF line ends are gone from the quoted text, and the numbers count the empty line.
  EXPECT_EQ(boxes[0].details.toStdString(),
            "Line 2: " + hidden +
                ": duplicate of line 1\n"
                "Line 3: (empty line): invalid address\n"
                "Line 4: " +
                sim::FormatAddress(Address(kRunning300)) +
                ": already in the list\n"
                "Line 5: " +
                sim::FormatAddress(kNobody) +
                ": no answer\n"
                "Line 6: 192.168.77.1: not reachable: outside every local subnet\n"
                "Line 7: " +
                sim::FormatAddress(Address(kUnlistedOld)) +
                ": not supported (hardware type 5)\n"
                "Line 8: 10.201.1.2 # comment: invalid address\n"
                "Line 9: 127.0.0.1: refused: a loopback address\n");
  ASSERT_EQ(window->Table().RowCount(), rows + 1);
  EXPECT_EQ(window->Table().Cell(rows, kColumnHostName), "*QN-Hidden");
}

TEST_F(Gui, CancelledImportAddsNothingAndShowsNoSummary) {
  Open();
  int rows = window->Table().RowCount();
  std::string list = sim::FormatAddress(Address(kUnlistedOk)) + "\n";
  // Forty more addresses keep the import busy long enough to cancel it. The address that would be
  // accepted stands first, so cancelling has to undo or hold back a device that was already
  // probed.
  for (int i = 100; i < 140; ++i) list += "10.201.2." + std::to_string(i) + "\n";
  nextFile = QString::fromStdString(WriteFile(plant->dir + "/long.txt", list));
  bool cancelled = false;
  WhenModal<CImportDialog>([&](CImportDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Import");
    // The bar begins at 5, not 0, so "above 5" below means that probing has moved it.
    EXPECT_EQ(dialog->Progress()->value(), 5);
    // Cancel once the first probe has moved the bar.
    ASSERT_TRUE(Until([&] { return dialog->Progress()->value() > 5; }));
    dialog->findChild<QPushButton*>("cancel")->click();
    cancelled = true;
  });
  window->Button(ControlId::kImport)->click();
  // An ASSERT inside the lambda leaves just the lambda, and this flag then stays false.
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(window->Table().RowCount(), rows);
  // The engine must not know it either, since a device it keeps comes back with the next search.
  EXPECT_FALSE(updater->IsKnownDevice(Address(kUnlistedOk)));
}

TEST_F(Gui, UpdateRefusesWithoutRowsFileOrCheckedRow) {
  Open();
  // No file, no checked row: the file comes first.
  window->Button(ControlId::kUpdate)->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please select a valid FW file at first!"});
  EXPECT_EQ(boxes[0].caption.toStdString(), "Firmware Update");
  boxes.clear();

  ChooseFirmware(plant->dir + "/Firmware1_0_0_9.qn");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Improper firmware selected!"});
  EXPECT_TRUE(window->FirmwareField()->text().isEmpty());
  EXPECT_EQ(fileCalls.back().folder.toStdString(), "./firmware");
  EXPECT_EQ(fileCalls.back().title.toStdString(), "Select Firmware File");
  EXPECT_EQ(fileCalls.back().filter.toStdString(), "Firmware files (*.qn)");
  boxes.clear();

  std::string good = FirmwareFile("firmware2_0_0_0.qn");
  ChooseFirmware(good);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(window->FirmwareField()->text().toStdString(), good);
  // The same file again, to see where the dialog starts the second time: at first "./firmware",
  // now the chosen file's folder.
  ChooseFirmware(good);
  EXPECT_EQ(fileCalls.back().folder.toStdString(), plant->dir) << "starts in the file's folder";

  window->Button(ControlId::kUpdate)->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please select any Quintor devices for update!"});
  boxes.clear();

  // With no rows at all nothing happens, not even a message.
  window->Table().ClearDeviceTable();
  // Both lists are emptied together, since a table row's number is also the engine's key for the
  // device.
  updater->ClearDeviceList();
  window->Button(ControlId::kUpdate)->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "&Update FW");
}

// The file is read when "&Update FW" is pressed: one that no longer passes
// is refused with its reason, before the password and before any device.
TEST_F(Gui, FileThatChangedSinceItWasChosenIsRefusedAtTheStart) {
  Open();
  const std::string path = FirmwareFile("firmware2_0_0_0.qn");
  ChooseFirmware(path);
  ASSERT_TRUE(boxes.empty());
  window->Table().SetChecked(RowOf(kStopped100), true);
  // The path stays the same and the file is still there, so the choice in the field looks valid
  // until the start reads the file again.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  // A prompt would be a start that should not be: turned down, and counted.
  int prompts = 0;
  // Unlike WhenModal this one keeps firing, so it turns down each prompt that comes up; without it
  // a wrong start would leave click() blocked in the dialog instead of failing the test.
  QTimer refuser;
  QObject::connect(&refuser, &QTimer::timeout, [&] {
    if (auto* dialog = dynamic_cast<CPasswordDlg*>(QApplication::activeModalWidget())) {
      ++prompts;
      dialog->reject();
    }
  });
  refuser.start(5);
  window->Button(ControlId::kUpdate)->click();
  refuser.stop();
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"Improper firmware selected!\n\n" + path + " is empty"});
  EXPECT_TRUE(window->FirmwareField()->text().isEmpty());
  EXPECT_TRUE(window->FirmwareField()->toolTip().isEmpty());
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(plant->simulator.Query(Address(kStopped100)).logins, 0u);
}

// The line under the path follows the chosen file and the pasted sum; a
// refused file starts no campaign, and the plant hears nothing of it.
TEST_F(Gui, TheLineUnderTheFileSaysWhatVouchesForItAndARefusedFileDoesNotStart) {
  Open();
  const std::string folder = plant->dir + "/published";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The team's key reaches the tool's keyring the way an import brings it.
  openpgp::Keyring keyring(plant->dir + "/firmware-keys");
  testsigner::Publisher publisher(folder, [&keyring](const std::string& file, std::string& error) {
    std::vector<openpgp::KeyInfo> imported;
    return keyring.Import(testsigner::ReadText(file), imported, error);
  });
  const std::string path = WriteFile(folder + "/firmware2_0_0_0.qn", std::string(30000, 'P'));
  const std::string sha = testsigner::Sha256Hex(std::string(30000, 'P'));
  // The line's short form: the first four and the last four of the 64 digits.
  const std::string shortSum = "SHA-256 " + sha.substr(0, 4) + "\xE2\x80\xA6" + sha.substr(60);
  auto line = [&] { return window->FirmwareTrustLine()->text().toStdString(); };

  ChooseFirmware(path);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(line(), shortSum + ", no published sum beside it, " + kNotSignedText);
  EXPECT_EQ(window->FirmwareTrustLine()->toolTip().toStdString(),
            "SHA-256 " + sha + ", no published sum beside it, " + kNotSignedText);

  // The pasted sum is checked as it is pasted.
  window->Sha256Field()->setText(QString::fromStdString(sha));
  EXPECT_EQ(line(), shortSum + ", matches the SHA-256 field, " + kNotSignedText);
  // Has the form of a digest, 64 hex digits, but isn't this file's, so it is a mismatch and not a
  // malformed entry.
  const std::string other(64, 'e');
  window->Sha256Field()->setText(QString::fromStdString(other));
  // Short sums in the line, so it stays within the window; in full in its tip.
  const std::string shortOther =
      "eeee\xE2\x80\xA6"
      "eeee";
  // substr(8) cuts off the leading "SHA-256 ", as the sentence already names it.
  EXPECT_EQ(line(), "Refused: the file's SHA-256 is " + shortSum.substr(8) +
                        ", but the SHA-256 field gives " + shortOther + " (" + shortSum + ")");
  EXPECT_EQ(window->FirmwareTrustLine()->toolTip().toStdString(),
            "Refused: the file's SHA-256 is " + sha + ", but the SHA-256 field gives " + other +
                " (SHA-256 " + sha + ")");
  window->Sha256Field()->clear();

  // A published list that disagrees: the line says why, and "Update FW" stops there.
  WriteFile(folder + "/SHA256SUMS", other + "  firmware2_0_0_0.qn\n");
  // Choosing the file again makes the window look at what now lies beside it.
  ChooseFirmware(path);
  EXPECT_EQ(line(), "Refused: the file's SHA-256 is " + shortSum.substr(8) +
                        ", but SHA256SUMS gives " + shortOther + " (" + shortSum + ")");
  window->Table().SetChecked(RowOf(kStopped100), true);
  // No password handler is armed: the refusal has to come before the prompt, or the click would
  // block.
  window->Button(ControlId::kUpdate)->click();
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0], std::string(kFirmwareDistrustedText) + "the file's SHA-256 is " + sha +
                               ", but SHA256SUMS gives " + other);
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "&Update FW");
  EXPECT_EQ(plant->simulator.Query(Address(kStopped100)).logins, 0u);
  boxes.clear();

  // Signed by a key of the tool's keyring.
  ASSERT_TRUE(publisher.Put("SHA256SUMS", sha + "  firmware2_0_0_0.qn\n"));
  std::string error;
  ASSERT_TRUE(publisher.MakeTeamKey(error)) << error;
  const std::string& team = publisher.team;
  ASSERT_TRUE(publisher.SignBeside(team, "SHA256SUMS", ".sig"));
  ChooseFirmware(path);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(line(), shortSum +
                        ", matches SHA256SUMS, signed by Plant Release Team "
                        "<release@plant.example> (" +
                        openpgp::GroupedFingerprint(team.substr(0, 8)) + " \xE2\x80\xA6)");
  // Checking the signature must leave no key agent running for the tool's keyring folder.
  EXPECT_TRUE(testsigner::AgentsFor(plant->dir + "/firmware-keys").empty());
  // A campaign's check cannot change under it.
  window->EnableCommands(WindowPhase::Campaign);
  EXPECT_FALSE(window->Sha256Field()->isEnabled());
  window->EnableCommands(WindowPhase::Idle);
  EXPECT_TRUE(window->Sha256Field()->isEnabled());
  // The plant's folder outlives the test, so the published list and the keyring are removed before
  // later tests put a file of theirs to the check.
  testsigner::RunCommand("rm -rf '" + folder + "' '" + plant->dir + "/firmware-keys'");
}

TEST_F(Gui, PasswordIsAskedOncePerRunAndRefusesAnotherCase) {
  Open();
  ChooseFirmware(FirmwareFile("firmware1_0_0_0.qn"));  // not newer: a short campaign
  int row = RowOf(kStopped100);
  window->Table().SetChecked(row, true);

  int prompts = 0;
  WhenModal<CPasswordDlg>([&](CPasswordDlg* dialog) {
    ++prompts;
    dialog->findChild<QPushButton*>("cancel")->click();
  });
  // The first prompt is cancelled: no campaign starts, and the password is still asked for at the
  // next click.
  window->Button(ControlId::kUpdate)->click();
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(window->Table().Cell(row, kColumnStatus), " ");
  EXPECT_FALSE(window->Session().UpdateRunning());

  WhenModal<CPasswordDlg>([&](CPasswordDlg* dialog) {
    ++prompts;
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Enter Password");
    EXPECT_EQ(dialog->PasswordField()->echoMode(), QLineEdit::Password);
    // The right password in lower case, then cut by one character, then another word: the
    // comparison has to be exact.
    for (const char* wrong : {"krw60718", "KRW6071", "wrong"}) {
      boxes.clear();
      dialog->PasswordField()->setText(wrong);
      dialog->OkButton()->click();
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Wrong password!"}) << wrong;
      // 0xF0 keeps the part of the flags that names the icon.
      EXPECT_EQ(boxes[0].flags & 0xF0, kIconStop);
      EXPECT_TRUE(dialog->isVisible());
    }
    boxes.clear();
    dialog->PasswordField()->setText("KRW60718");
    dialog->OkButton()->click();
  });
  window->Button(ControlId::kUpdate)->click();
  EXPECT_EQ(prompts, 2);
  ASSERT_TRUE(Until([&] { return boxes.size() == 1; }));
  // rfind with position 0 can match just at the start, so this asks whether the text begins with
  // that line; other tests here use the same form.
  EXPECT_EQ(boxes[0].text.toStdString().rfind("Update finished\n", 0), 0u);
  EXPECT_EQ(window->Table().Cell(row, kColumnStatus), "Improper version!");

  // Accepted once: the next campaign starts without a prompt.
  boxes.clear();
  window->Table().SetChecked(row, true);
  // No handler waits for a prompt this time, so one would block the click.
  window->Button(ControlId::kUpdate)->click();
  ASSERT_TRUE(Until([&] { return boxes.size() == 1; }));
  EXPECT_EQ(prompts, 2);
}

TEST_F(Gui, CampaignOverTwoDevicesFillsTheRowsAndEndsWithTheSummary) {
  Open();
  ChooseFirmware(FirmwareFile("firmware2_0_0_0.qn"));
  int running = RowOf(kRunning300);
  int modbus = RowOf(kModbus150);
  window->Table().SetChecked(running, true);
  window->Table().SetChecked(modbus, true);
  const std::vector<std::string> shortcuts = {"Alt+A", "Alt+I", "Alt+S", "Alt+D", "Alt+U", "Alt+C"};
  EXPECT_EQ(Shortcuts(), shortcuts);
  std::vector<std::string> titles;
  // The titles pass by while the campaign runs and the normal one is back at the end, so they are
  // collected as they change.
  QObject::connect(window.get(), &QWidget::windowTitleChanged,
                   [&](const QString& title) { titles.push_back(title.toStdString()); });
  EXPECT_EQ(window->FirmwareVersion()->text().toStdString(),
            "Version 2.0.0.0 (from the file name)");
  // Answered No, the confirmation starts nothing.
  answer = false;
  // The confirmation comes before the password: answered No, it brings no prompt, and so
  // AcceptNextPassword is armed after this click.
  window->Button(ControlId::kUpdate)->click();
  EXPECT_FALSE(window->Session().UpdateRunning());
  ASSERT_EQ(questions.size(), 1u);
  const std::string sha = "SHA-256 ";
  const std::string asked = questions[0];
  // The text is compared up to the digest, and the digest itself just by its length of 64 digits.
  EXPECT_EQ(asked.substr(0, asked.find(sha) + sha.size()),
            "Update 2 devices to 2.0.0.0?\n\nFirmware firmware2_0_0_0.qn, 30000 bytes, SHA-256 ");
  EXPECT_EQ(asked.size() - asked.find(sha) - sha.size(), 64u) << asked;
  answer = true;
  AcceptNextPassword();
  window->Button(ControlId::kUpdate)->click();
  // The click returns with the campaign under way, so the lock can be tested right after it.
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "Stop Update");
  EXPECT_FALSE(window->Button(ControlId::kSearch)->isEnabled());
  // Locked, yet drawn as an enabled list: the texts keep their contrast.
  EXPECT_TRUE(window->List()->isEnabled());
  EXPECT_TRUE(window->List()->Locked());
  int other = RowOf(kStopped100);
  // No row goes during a campaign.
  window->List()->selectionModel()->select(window->List()->ViewIndex(other, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // By key and then by direct call, because both ways of removing rows have to refuse while the
  // list is locked.
  QTest::keyClick(window->List(), Qt::Key_Delete);
  window->RemoveSelectedRows();
  EXPECT_FALSE(window->Table().IsRemoved(other));
  ClickCheckBox(other);
  // The model refuses as well, not only the mouse.
  QModelIndex box = window->List()->model()->index(running, kColumnHostName);
  EXPECT_FALSE(window->List()->model()->setData(box, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(window->List()->model()->flags(box) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(window->Table().IsChecked(other));
  // The worker's row is marked while it works on it.
  ASSERT_TRUE(Until([&] { return window->List()->CurrentRow() >= 0; }));
  EXPECT_TRUE(window->List()->CurrentRow() == running || window->List()->CurrentRow() == modbus);
  ASSERT_TRUE(Until([&] { return !boxes.empty(); }, 60000));

  EXPECT_EQ(boxes[0].caption.toStdString(), "Firmware Update");
  EXPECT_EQ(boxes[0].text.toStdString(),
            "Update finished\n"
            "   -Selected devices: \t2\n"
            "          -Succeeded: \t2\n"
            "             -Failed: \t0\n"
            "   -Improper version: \t0 ");
  for (int row : {running, modbus}) {
    EXPECT_EQ(window->Table().Cell(row, kColumnStatus), "Finished") << row;
    EXPECT_EQ(window->Table().Cell(row, kColumnFirmwareRelease), "2.0.0.0") << row;
  }
  // A measurement that ran before the update runs again after it, and a stopped one stays stopped.
  EXPECT_EQ(window->Table().Cell(running, kColumnMeasurement), "Running");
  EXPECT_EQ(window->Table().Cell(modbus, kColumnMeasurement), "Stopped");
  EXPECT_EQ(window->windowTitle().toStdString(), "Valdren QUINTOR Maintenance Tool");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Maintenance Tool: Processing 'QN-Running'"),
            titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Maintenance Tool: Processing 'QN-Modbus'"),
            titles.end());
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "&Update FW");
  EXPECT_TRUE(window->Button(ControlId::kSearch)->isEnabled());
  EXPECT_FALSE(window->List()->Locked());
  EXPECT_EQ(window->List()->CurrentRow(), -1);
  // The shortcuts still work: Alt+D clears the checks, Alt+U then refuses.
  EXPECT_EQ(Shortcuts(), shortcuts);
  boxes.clear();
  // A mnemonic clicks its button as an animated click, a moment later.
  PressAlt(Qt::Key_D);
  EXPECT_TRUE(Until([&] { return !window->Table().IsChecked(running); }, 2000));
  PressAlt(Qt::Key_U);
  ASSERT_TRUE(Until([&] { return !boxes.empty(); }, 2000));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please select any Quintor devices for update!"});
  EXPECT_EQ(plant->simulator.Query(Address(kModbus150)).uploadedFileName, "firmware2_0_0_0.qn");
  // The field names what every device got, by its digest.
  const std::string sha256 = plant->simulator.Query(Address(kModbus150)).sha256;
  EXPECT_EQ(window->FirmwareField()->toolTip().toStdString(),
            "Firmware firmware2_0_0_0.qn, 30000 bytes, SHA-256 " + sha256);
  EXPECT_EQ(plant->simulator.Query(Address(kRunning300)).sha256, sha256);
}

TEST_F(Gui, ProcessingTitleShowsTheHostNameAsItStands) {
  Open();
  // Qt treats "[*]" in a window title as the place of its modified mark and drops it, and reads
  // "[*][*]" as one literal "[*]". The host name has to be escaped to come through as written, and
  // markup must stay text.
  const char* hosts[] = {"QN[*]", "[*][*]x", "<b>QN</b>"};
  for (const char* host : hosts) {
    UpdateProcessingMessage record{};
    CopyFieldText(record.text, host);
    window->OnUpdateProcessing(record);
    // Asks the QWindow, whose title has Qt's replacement behind it; windowTitle() would give the
    // text as it was set.
    EXPECT_EQ(window->windowHandle()->title().toStdString(),
              std::string("Maintenance Tool: Processing '") + host + "'");
  }
}

TEST_F(Gui, StopDuringTransferEndsWithTheStoppedSummary) {
  Open();
  int row = StartBigTransfer("firmware3_0_0_0.qn");
  // The button is disabled at first, and a click before it is armed would be lost.
  ASSERT_TRUE(Until([&] { return window->Button(ControlId::kUpdate)->isEnabled(); }));
  window->Button(ControlId::kUpdate)->click();  // "Stop Update"
  // Asked, not ended: the button says so and takes no click until the end.
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "Stopping...");
  bool heldUntilTheEnd = true;
  ASSERT_TRUE(Until([&] {
    // At the end the button changes back, so the check stops as soon as the box is there; until
    // then it is made on each pass of the loop.
    if (!boxes.empty()) return true;
    heldUntilTheEnd &= !window->Button(ControlId::kUpdate)->isEnabled() &&
                       window->Button(ControlId::kUpdate)->text().toStdString() == "Stopping...";
    return false;
  }));
  EXPECT_TRUE(heldUntilTheEnd);
  EXPECT_EQ(boxes[0].text.toStdString().rfind("Update stopped by user\n", 0), 0u)
      << boxes[0].text.toStdString();
  // Searched for, not compared: the cell may hold the texts of earlier steps in front of it.
  EXPECT_NE(window->Table().Cell(row, kColumnStatus).find("Cancelled by user"), std::string::npos)
      << window->Table().Cell(row, kColumnStatus);
  EXPECT_FALSE(window->Session().UpdateRunning());
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "&Update FW");
  EXPECT_TRUE(window->Button(ControlId::kUpdate)->isEnabled());
  EXPECT_TRUE(window->Button(ControlId::kSearch)->isEnabled());
}

// A stop while a device restarts after its update: the button offers to
// give up on it, and only a Yes to its question does. Each case has a
// device of its own: one given up on is still restarting afterwards.
struct GiveUpCase {
  // Becomes the end of the test's name, so keep it to letters and digits.
  const char* name;
  uint32_t device;
  bool giveUp;  // the answer to the question
};

// WithParamInterface adds the parameter to a fixture that is already a ::testing::Test;
// TestWithParam would bring in a second one.
class GuiGiveUp : public Gui, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(GuiGiveUp, StopWhileRestartingOffersGiveUpAndOnlyYesLeavesTheDevice) {
  const GiveUpCase& c = GetParam();
  Open();
  const std::string address = sim::FormatAddress(Address(c.device));
  // Imported because these devices ignore the multicast search and so have no row yet.
  nextFile = QString::fromStdString(WriteFile(plant->dir + "/slow.txt", address + "\n"));
  window->Button(ControlId::kImport)->click();
  const int row = RowOf(c.device);
  ASSERT_GE(row, 0) << ::testing::PrintToString(BoxTexts());
  // Begins with the star of an imported device, which the summary doesn't show; hence the
  // substr(1) below.
  const std::string host = window->Table().Cell(row, kColumnHostName);
  boxes.clear();
  ChooseFirmware(FirmwareFile("firmware5_0_0_0.qn"));
  window->Table().SetChecked(row, true);
  AcceptNextPassword();
  QPushButton* update = window->Button(ControlId::kUpdate);
  update->click();
  questions.clear();  // the confirmation
  // Both are needed: a device in its restart and an update button that takes clicks.
  ASSERT_TRUE(Until([&] { return updater->RestartingDevices() > 0 && update->isEnabled(); }));
  update->click();  // "Stop Update"
  EXPECT_EQ(update->text().toStdString(), kGiveUpButton);
  EXPECT_TRUE(update->isEnabled());
  EXPECT_FALSE(updater->GivingUp()) << "a first stop still brings the device back";
  // The second click is the one that asks. The answer is set before it because the handler replies
  // during the click.
  answer = c.giveUp;
  update->click();
  EXPECT_EQ(questions, std::vector<std::string>{kGiveUpText});
  // With No the stop stays in force, but the tool goes on waiting for the device.
  EXPECT_EQ(updater->GivingUp(), c.giveUp);
  if (c.giveUp) {
    EXPECT_EQ(update->text().toStdString(), kStoppingButton);
    EXPECT_FALSE(update->isEnabled());
  }
  ASSERT_TRUE(Until([&] { return !boxes.empty(); }, 60000));
  const std::string summary = boxes[0].text.toStdString();
  EXPECT_EQ(summary.rfind("Update stopped by user\n", 0), 0u) << summary;
  const std::string left = "Devices left with the measurement off or the firmware not verified:";
  if (c.giveUp) {
    EXPECT_NE(summary.find(left + "\n  " + host.substr(1) + " (" + address +
                           "): firmware not verified, measurement off"),
              std::string::npos)
        << summary;
    EXPECT_NE(window->Table().Cell(row, kColumnStatus).find(kTransferredNotVerifiedText),
              std::string::npos)
        << window->Table().Cell(row, kColumnStatus);
  } else {
    // The device was waited for to the end: the new firmware is on it, and the measurement, on
    // before the update, is back on.
    EXPECT_EQ(summary.find(left), std::string::npos) << summary;
    EXPECT_EQ(window->Table().Cell(row, kColumnStatus), "Finished");
    sim::DeviceReport report = plant->simulator.Query(Address(c.device));
    EXPECT_EQ(report.firmwareRelease, "5.0.0.0");
    EXPECT_TRUE(report.measurementRunning);
  }
  EXPECT_FALSE(window->Session().UpdateRunning());
  EXPECT_EQ(update->text().toStdString(), "&Update FW");
}

INSTANTIATE_TEST_SUITE_P(Answers, GuiGiveUp,
                         ::testing::Values(GiveUpCase{"No", kSlowBackKept, false},
                                           GiveUpCase{"Yes", kSlowBackLeft, true}),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) {
                           return std::string(info.param.name);
                         });

// The start returns to the event loop at once; "Stop Update" takes clicks
// only after a moment, so a click meant for "&Update FW" never stops the
// campaign it started. The status line counts the devices.
TEST_F(Gui, StartKeepsTheWindowResponsiveAndArmsStopAfterAMoment) {
  Open();
  ChooseFirmware(FirmwareFile("firmware2_0_0_2.qn"));
  window->Table().SetChecked(RowOf(kRunning300), true);
  int ticksWhileArming = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    QPushButton* button = window->Button(ControlId::kUpdate);
    // Counts ticks in the short span where the button already reads "Stop Update" but is still
    // disabled; one is enough to show that the event loop ran then.
    if (button->text() == "Stop Update" && !button->isEnabled()) ++ticksWhileArming;
  });
  ticker.start();
  AcceptNextPassword();
  window->Button(ControlId::kUpdate)->click();
  QPushButton* stop = window->Button(ControlId::kUpdate);
  EXPECT_EQ(stop->text().toStdString(), "Stop Update");
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(window->StatusLine()->text().toStdString().rfind("Device 1 of 1: ", 0), 0u)
      << window->StatusLine()->text().toStdString();
  // A click that arrives before the button is armed is lost.
  QTest::mouseClick(stop, Qt::LeftButton);
  // The lost click must have neither stopped the campaign nor changed the caption.
  EXPECT_TRUE(window->Session().UpdateRunning());
  EXPECT_EQ(stop->text().toStdString(), "Stop Update");
  ASSERT_TRUE(Until([&] { return stop->isEnabled(); }));
  EXPECT_EQ(stop->text().toStdString(), "Stop Update");
  EXPECT_GT(ticksWhileArming, 0) << "the event loop ran while the campaign started";
  ASSERT_TRUE(Until([&] { return !boxes.empty(); }, 60000));
  EXPECT_EQ(boxes[0].text.toStdString().rfind("Update finished\n", 0), 0u);
  // The elapsed time differs from run to run, so the text is compared up to it.
  EXPECT_EQ(window->StatusLine()->text().toStdString().rfind(
                "Device 1 of 1: 1 succeeded, 0 failed, elapsed ", 0),
            0u)
      << window->StatusLine()->text().toStdString();
}

TEST_F(Gui, ClosingDuringACampaignStopsTheWorkerFirst) {
  Open();
  StartBigTransfer("firmware3_0_0_1.qn");
  // Answered No: the campaign goes on.
  answer = false;
  // A No must leave things as they were: window open, campaign running, stop still on offer.
  window->Button(ControlId::kClose)->click();  // "&Close"
  EXPECT_EQ(questions, std::vector<std::string>{kStopAndCloseText});
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Session().UpdateRunning());
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "Stop Update");

  answer = true;
  window->Button(ControlId::kClose)->click();
  EXPECT_EQ(questions.size(), 2u);
  // Stopping: the window stays up, and responsive, until the worker's end.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Button(ControlId::kUpdate)->text().toStdString(), "Stopping...");
  // The window closes itself once the worker has ended; no further click is made.
  ASSERT_TRUE(Until([&] { return !window->isVisible(); }));
  EXPECT_FALSE(updater->IsWorkerRunning());
  EXPECT_FALSE(window->Session().UpdateRunning());
  EXPECT_EQ(window->Table().RowCount(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.toStdString().rfind("Update stopped by user\n", 0), 0u);
}

TEST_F(Gui, CaptionsHeadingsAndCellsShowWholeOnALaptopAndAHiDpiScreen) {
  Open();
  // 1366x768 at scale 1, and 1920x1080 at scale 2 (960x540 logical), less a
  // panel and the title bar.
  struct Screen {
    const char* name;
    QSize room;
  } screens[] = {
      {"1366x768", {1366, 730}}, {"800x600", {800, 562}}, {"1920x1080 at scale 2", {960, 500}}};
  for (const Screen& screen : screens) {
    // Checked first, because a window that can't shrink to the room would be left larger by
    // resize, and the widths below would be measured at the wrong size.
    EXPECT_LE(window->minimumSizeHint().width(), screen.room.width()) << screen.name;
    EXPECT_LE(window->minimumSizeHint().height(), screen.room.height()) << screen.name;
    window->resize(screen.room);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), screen.room) << screen.name;
    ExpectCaptionsWhole(window.get(), screen.name);
    // The longer caption of the same button fits as well.
    window->Button(ControlId::kUpdate)->setText("Stop Update");
    ExpectCaptionsWhole(window.get(), screen.name);
    window->Button(ControlId::kUpdate)->setText("&Update FW");
    CCheckListCtrl* list = window->List();
    for (int column = 0; column < kColumnCount - 1; ++column) {
      // Wide enough for both the heading and the widest cell, so nothing is cut off in these
      // columns.
      EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column))
          << screen.name << ": heading " << kDeviceColumns[column].heading;
      EXPECT_GE(list->columnWidth(column), list->CellsWidth(column))
          << screen.name << ": cells of " << kDeviceColumns[column].heading;
    }
    // Status keeps room for a progress text; a narrow window scrolls instead.
    const int progressText = list->fontMetrics().horizontalAdvance("Stopping measurement...");
    EXPECT_GE(list->columnWidth(kColumnStatus), progressText) << screen.name;
    // ... and on these screens it is in view without scrolling.
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << screen.name;
    // The column's left edge plus the text's width must end inside the viewport; the column itself
    // may go on beyond it.
    EXPECT_LE(list->header()->sectionViewportPosition(kColumnStatus) + progressText,
              list->viewport()->width())
        << screen.name;
  }
  bool prompted = false;
  WhenModal<CPasswordDlg>([&](CPasswordDlg* dialog) {
    ExpectCaptionsWhole(dialog, "password prompt");
    prompted = true;
    dialog->findChild<QPushButton*>("cancel")->click();
  });
  // This campaign goes no further than the prompt, which the handler cancels after measuring it.
  ChooseFirmware(FirmwareFile("firmware1_0_0_0.qn"));
  window->Table().SetChecked(RowOf(kStopped100), true);
  window->Button(ControlId::kUpdate)->click();
  EXPECT_TRUE(prompted);
  bool added = false;
  WhenModal<CAddQuintorDlg>([&](CAddQuintorDlg* dialog) {
    ExpectCaptionsWhole(dialog, "add dialog");
    added = true;
    dialog->findChild<QPushButton*>("cancel")->click();
  });
  window->Button(1121)->click();
  EXPECT_TRUE(added);
}

// In the window's first size on an 800x600 screen, and in its smallest,
// Status shows a progress text whole and in view: the fitted columns before
// it give way (down to their headings where there is room for those), and
// take their widths back with room.
TEST_F(Gui, StatusShowsAWholeProgressTextInTheSmallestWindows) {
  Open();
  CCheckListCtrl* list = window->List();
  const int progressText = list->fontMetrics().horizontalAdvance("Receiving 100 %");
  struct Size {
    const char* name;
    QSize size;
    bool headingsWhole;  // else they give way as well
  } sizes[] = {{"first size on an 800x600 screen", {736, 552}, true},
               {"smallest", window->minimumSizeHint(), false}};
  for (const Size& size : sizes) {
    window->resize(size.size);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->size(), size.size) << size.name;
    EXPECT_GE(list->columnWidth(kColumnStatus), progressText) << size.name;
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << size.name;
    EXPECT_LE(list->header()->sectionViewportPosition(kColumnStatus) + progressText,
              list->viewport()->width())
        << size.name;
    // headingsWhole is part of the loop condition, so the heading check is left out for the
    // smallest size, where headings may be cut too.
    for (int column = 0; size.headingsWhole && column < kColumnStatus; ++column) {
      EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column))
          << size.name << ": heading " << kDeviceColumns[column].heading;
    }
  }
  // Back to a roomy size: the columns that gave way must be wide enough for their cells again.
  window->resize(1366, 730);
  QCoreApplication::processEvents();
  for (int column = 0; column < kColumnStatus; ++column) {
    EXPECT_GE(list->columnWidth(column), list->CellsWidth(column))
        << "cells of " << kDeviceColumns[column].heading;
  }
}

TEST_F(Gui, HostNamesStayInViewWhenTheTableScrollsSideways) {
  Open();
  window->resize(800, 562);
  CCheckListCtrl* list = window->List();
  // A second view that shows the host names at the table's left edge once the table is scrolled
  // sideways.
  QTreeView* names = list->FrozenHostNames();
  QCoreApplication::processEvents();
  EXPECT_FALSE(names->isVisible()) << "nothing to keep in view before scrolling";
  // 900 pixels for one column can't fit the 800 wide window, so there is something to scroll.
  list->header()->resizeSection(kColumnProtocol, 900);
  QCoreApplication::processEvents();  // the scroll range follows on the event loop
  QScrollBar* sideways = list->horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 0);
  sideways->setValue(sideways->maximum());
  QCoreApplication::processEvents();
  ASSERT_TRUE(names->isVisible());
  EXPECT_EQ(names->geometry().left(), list->frameWidth());
  EXPECT_EQ(names->columnWidth(kColumnHostName), list->columnWidth(kColumnHostName));
  // Scrolled down as well, each row still shows its own name.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  for (int row = 0; row < window->Table().RowCount(); ++row) {
    // Goes by screen position: takes the height of the row's Status cell and asks the name view
    // what lies at that height, 4 pixels in. Both views must have scrolled down by the same amount
    // for the rows to agree.
    QRect mine = list->visualRect(list->model()->index(row, kColumnStatus));
    if (!list->viewport()->rect().contains(mine.center())) continue;
    QModelIndex shown = names->indexAt(QPoint(4, mine.center().y()));
    EXPECT_EQ(shown.row(), row);
    EXPECT_EQ(shown.data().toString().toStdString(), window->Table().Cell(row, kColumnHostName));
  }
  sideways->setValue(0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(names->isVisible());
}

TEST_F(Gui, SpaceTogglesTheCurrentRowsCheckFromAnyColumn) {
  Open();
  CCheckListCtrl* list = window->List();
  int supported = RowOf(kModbus150);
  int unsupported = RowOf(kProfibus200);
  // A second Space takes the check off again, so each column starts from an unchecked row.
  for (int column : {kColumnStatus, kColumnAddress, kColumnHostName}) {
    list->setCurrentIndex(list->model()->index(supported, column));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(window->Table().IsChecked(supported)) << column;
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(window->Table().IsChecked(supported)) << column;
  }
  list->setCurrentIndex(list->model()->index(unsupported, kColumnSerial));
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(window->Table().IsChecked(unsupported));
}

TEST_F(Gui, HeadingsSortBothWaysAndSearchBringsTheListedOrderBack) {
  Open();
  CCheckListCtrl* list = window->List();
  auto clickHeading = [&](int column) {
    QHeaderView* header = list->header();
    // A few pixels inside the heading's left edge, at half its height, measured in the header's
    // viewport as it is scrolled now.
    QPoint at(header->sectionViewportPosition(column) + 4, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  auto shownHosts = [&] {
    std::vector<std::string> hosts;
    // ShownTableRows lists table rows in the order of the view, and column 0 holds the host name.
    for (int row : list->ShownTableRows()) hosts.push_back(window->Table().Cell(row, 0));
    return hosts;
  };
  // The plant's addresses rise with its device numbers.
  const std::vector<std::string> byAddress = {"QN-Running", "QN-Stopped", "QN-Profibus",
                                              "QN-PC",      "QN-Modbus",  "QN-Big"};
  // The first click sorts upward, the second on the same heading downward, which gives exactly the
  // reversed list.
  clickHeading(kColumnAddress);
  EXPECT_EQ(shownHosts(), byAddress);
  clickHeading(kColumnAddress);
  EXPECT_EQ(shownHosts(), std::vector<std::string>(byAddress.rbegin(), byAddress.rend()));
  clickHeading(kColumnSerial);  // numbers as numbers, "n.a." after them
  EXPECT_EQ(shownHosts(), (std::vector<std::string>{"QN-Stopped", "QN-Modbus", "QN-Profibus",
                                                    "QN-Running", "QN-Big", "QN-PC"}));
  // The table itself, the engine's keys, never moved: a click on the box a
  // row shows checks that device.
  EXPECT_EQ(Hosts(), ListedHosts());
  ClickCheckBox(RowOf(kModbus150));
  EXPECT_TRUE(window->Table().IsChecked(RowOf(kModbus150)));
  DeviceEntry entry;
  // The row number is the engine's key. If sorting moved table rows, the check on this row would
  // stand for a different device.
  ASSERT_TRUE(updater->GetDeviceEntry(uint32_t(RowOf(kModbus150)), entry));
  EXPECT_EQ(entry.address, Address(kModbus150));
  Search();
  EXPECT_EQ(shownHosts(), ListedHosts());
  EXPECT_EQ(list->header()->sortIndicatorSection(), -1);
}

TEST_F(Gui, FilterCountAndRemoveWorkOnTheRowsShown) {
  Open();
  CCheckListCtrl* list = window->List();
  auto shownHosts = [&] {
    std::vector<std::string> hosts;
    for (int row : list->ShownTableRows()) hosts.push_back(window->Table().Cell(row, 0));
    return hosts;
  };
  auto count = [&] {
    QCoreApplication::processEvents();
    return window->CheckedCount()->text().toStdString();
  };
  EXPECT_EQ(count(), "0 of 6 checked");
  window->Table().SetChecked(RowOf(kStopped100), true);
  window->Table().SetChecked(RowOf(kModbus150), true);
  EXPECT_EQ(count(), "2 of 6 checked");
  struct Case {
    std::string filter;
    std::vector<std::string> hosts;
  } cases[] = {
      {"qn-p", {"QN-Profibus", "QN-PC"}},                          // host name, any letter case
      {"no support", {"QN-Profibus", "QN-PC"}},                    // status, both words
      {"150", {"QN-Modbus"}},                                      // serial number
      {sim::FormatAddress(Address(kBigTransfer500)), {"QN-Big"}},  // address
      {"PROFINET", {}},                                            // protocol is not searched
  };
  for (const Case& c : cases) {
    window->FilterField()->setText(QString::fromStdString(c.filter));
    EXPECT_EQ(shownHosts(), c.hosts) << c.filter;
  }
  window->FilterField()->setText("qn-p");
  // The checked count covers the whole table, here two rows that the filter hides; the last figure
  // is what the filter lets through.
  EXPECT_EQ(count(), "2 of 6 checked, 2 shown");
  window->FilterField()->clear();
  EXPECT_EQ(shownHosts(), ListedHosts());

  // Delete takes the selected rows off; their keys stay with the engine.
  const int modbus = RowOf(kModbus150);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  list->setFocus();
  list->selectionModel()->select(list->ViewIndex(modbus, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->selectionModel()->select(list->ViewIndex(RowOf(kPcVariant400), 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(shownHosts(),
            (std::vector<std::string>{"QN-Stopped", "QN-Profibus", "QN-Running", "QN-Big"}));
  // Removed rows are marked, not erased, so the numbers of the rows after them, and with them the
  // engine's keys, don't shift.
  EXPECT_EQ(window->Table().RowCount(), 6);
  EXPECT_FALSE(window->Table().IsChecked(modbus)) << "a removed row takes no part";
  // QN-Modbus was checked and is gone with its check: 6 rows less 2 give 4, and of the 2 checks
  // the one of QN-Stopped is left.
  EXPECT_EQ(count(), "1 of 4 checked");
  window->Button(ControlId::kSelectAll)->click();
  EXPECT_FALSE(window->Table().IsChecked(modbus));
  // Exported as shown: the removed rows are not in the file.
  std::string csv = plant->dir + "/removed.csv";
  nextFile = QString::fromStdString(csv);
  window->ExportTableCsv();
  EXPECT_EQ(ReadFile(csv).find("QN-Modbus"), std::string::npos);
  // The next search lists every device again.
  Search();
  EXPECT_EQ(shownHosts(), ListedHosts());
}

TEST_F(Gui, EscapeAsksBeforeClosingAWindowWithRows) {
  Open();
  answer = false;
  // Sent to the focus widget like a real key, so a child that swallowed Escape would fail the
  // test.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                  Qt::Key_Escape);
  EXPECT_EQ(questions, std::vector<std::string>{kCloseWithRowsText});
  EXPECT_TRUE(window->isVisible());
  // With every row removed there is nothing to lose: no question.
  window->List()->selectAll();
  // Removal keeps the rows in the table, so "no rows" has to mean none that are still shown.
  window->RemoveSelectedRows();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Gui, DetailViewShowsTheRowAndFollowsTheCampaign) {
  Open();
  CCheckListCtrl* list = window->List();
  const int stopped = RowOf(kStopped100);
  QRect cell = list->visualRect(list->ViewIndex(stopped, kColumnStatus));
  // A click and then a double click, much as a mouse gives them, on the Status cell and so away
  // from the check box.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  ASSERT_NE(window->Detail(), nullptr);
  CDeviceDetailDlg* detail = window->Detail();
  EXPECT_TRUE(detail->isVisible());
  EXPECT_EQ(detail->Row(), stopped);
  EXPECT_EQ(detail->Field(kColumnHostName)->text().toStdString(), "QN-Stopped");
  EXPECT_EQ(detail->Field(kColumnSerial)->text().toStdString(), "100");
  EXPECT_EQ(detail->EndState()->text().toStdString(), "Not part of the current campaign.");
  // Enter on another row shows that one.
  const int modbus = RowOf(kModbus150);
  list->setCurrentIndex(list->ViewIndex(modbus, kColumnAddress));
  QTest::keyClick(list, Qt::Key_Return);
  // The same dialog changes its row; no second one is opened.
  EXPECT_EQ(window->Detail(), detail);
  EXPECT_EQ(detail->Row(), modbus);
  EXPECT_EQ(detail->Field(kColumnHostName)->text().toStdString(), "QN-Modbus");

  ChooseFirmware(FirmwareFile("firmware2_0_0_5.qn"));
  window->Table().SetChecked(modbus, true);
  AcceptNextPassword();
  window->Button(ControlId::kUpdate)->click();
  // Live: texts arrive while the campaign still runs.
  bool live = false;
  ASSERT_TRUE(Until(
      [&] {
        // Looked at on each pass until the summary, because afterwards the texts alone wouldn't
        // show when they came.
        live |= window->Session().UpdateRunning() && !detail->Texts()->toPlainText().isEmpty();
        return !boxes.empty();
      },
      60000));
  EXPECT_TRUE(live);
  std::string texts = detail->Texts()->toPlainText().toStdString();
  EXPECT_NE(texts.find("Status: Finished"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Z  Status: "), std::string::npos) << "each text has its time: " << texts;
  EXPECT_EQ(detail->EndState()->text().toStdString(),
            "Finished: the new firmware runs on the device.");
  EXPECT_EQ(detail->Field(kColumnFirmwareRelease)->text().toStdString(), "2.0.0.5");
}

TEST_F(Gui, FileDialogsStartInTheFoldersChosenLastTime) {
  Open();
  std::string folder = plant->dir + "/kept";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  ChooseFirmware(WriteFile(folder + "/firmware1_2_0_0.qn", std::string(3000, 'F')));
  // Holds no address at all; the folder has to be remembered even when the import brings nothing.
  nextFile = QString::fromStdString(WriteFile(folder + "/none.txt", "x\n"));
  window->Button(ControlId::kImport)->click();
  window.reset();
  // Read afresh from the disk once the window is gone, to show that the folders were saved and not
  // just held in memory.
  CSettings reread(plant->dir + "/settings.ini");
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.LastFirmwareFolder(), folder);
  EXPECT_EQ(reread.LastImportFolder(), folder);
  Open();
  fileCalls.clear();
  nextFile.clear();  // cancelled
  window->Button(ControlId::kBrowse)->click();
  window->Button(ControlId::kImport)->click();
  ASSERT_EQ(fileCalls.size(), 2u);
  EXPECT_EQ(fileCalls[0].folder.toStdString(), folder);
  EXPECT_EQ(fileCalls[1].folder.toStdString(), folder);
}

TEST_F(Gui, ColumnWidthsTheUserSetAreKeptInTheSettings) {
  Open();
  EXPECT_TRUE(settings->ColumnWidths().empty());
  window->List()->header()->resizeSection(kColumnProtocol, 321);
  std::vector<int> widths = window->List()->ColumnWidths();
  window.reset();
  CSettings reread(plant->dir + "/settings.ini");
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.ColumnWidths(), widths);
  Open();
  EXPECT_EQ(window->List()->columnWidth(kColumnProtocol), 321) << "not refitted to the cells";
  // The next tests start from fitted columns again.
  settings->SetColumnWidths({});
  ASSERT_TRUE(settings->Save());
}

TEST_F(Gui, WindowKeepsProcessingEventsWhileItSearches) {
  Open();
  window->Button(ControlId::kSearch)->click();
  ASSERT_TRUE(Until([&] { return window->Searching(); }));
  bool ranDuringSearch = false;
  // A zero timer fires on the next pass of the event loop. If the search held the window's thread,
  // it would run after the end and leave the flag false.
  QTimer::singleShot(0, [&] { ranDuringSearch = window->Searching(); });
  QSize smaller = window->size() - QSize(40, 30);
  window->resize(smaller);
  // Ends either way, so a blocked loop is reported by the EXPECT below instead of running into the
  // time-out.
  ASSERT_TRUE(Until([&] { return ranDuringSearch || !window->Searching(); }));
  EXPECT_TRUE(ranDuringSearch) << "the posted timer waited for the search's end";
  EXPECT_TRUE(window->SearchIndicator()->isVisible());
  EXPECT_FALSE(window->Notice()->isVisible());
  for (int id : {1003, 1043, 1116, 1117, 1119, 1121, 1127}) {
    EXPECT_FALSE(window->Button(id)->isEnabled()) << id;
  }
  // Close is the exception: the user may leave during a search.
  EXPECT_TRUE(window->Button(ControlId::kClose)->isEnabled());
  ASSERT_TRUE(Until([&] { return Searched(); }));
  EXPECT_EQ(window->size(), smaller);
  EXPECT_FALSE(window->SearchIndicator()->isVisible());
  EXPECT_EQ(Hosts(), ListedHosts());
  EXPECT_TRUE(window->Button(ControlId::kSearch)->isEnabled());
}

TEST_F(Gui, EmptySearchBehindAFirewallNamesThePortsAndTheDocumentedRuleLetsTheAnswersIn) {
  std::string rule = DocumentedNftRule();
  ASSERT_FALSE(rule.empty()) << "docs/firewall.md gives no nft rule";
  // Lives in the test body, so its table is removed when the body ends, also after a failed
  // ASSERT.
  ToolFirewall firewall;
  ASSERT_TRUE(firewall.DropAll());
  Open();
  // The filter sits on the tool's input, so it is the devices' answers that are dropped and not
  // the search itself.
  EXPECT_EQ(window->Table().RowCount(), 0);
  EXPECT_TRUE(window->Notice()->isVisible());
  ASSERT_TRUE(window->FirewallHint()->isVisible());
  std::string hint = window->FirewallHint()->text().toStdString();
  // Every adapter of the tool side by name and address, its port, the
  // probes' port and the page with the rules.
  std::vector<std::string> parts = {"49162", "firewall.md"};
  for (int pair = 0; pair < testnet::Pairs(); ++pair) {
    parts.push_back("tool" + std::to_string(pair) + " (10." + std::to_string(201 + pair) + ".0.1)");
    parts.push_back(std::to_string(49152 + pair));
  }
  for (const std::string& part : parts) {
    EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;
  }

  // The rule as the page gives it must be enough by itself, with the drop policy still in force.
  ASSERT_TRUE(firewall.Add(rule)) << rule;
  Search();
  EXPECT_EQ(Hosts(), ListedHosts());
  EXPECT_FALSE(window->Notice()->isVisible());
  EXPECT_FALSE(window->FirewallHint()->isVisible());
}

// "No QUINTOR found" after an empty search, and how rows put away.
class GuiEmptySearch : public Gui, public ::testing::WithParamInterface<const char*> {};

TEST_P(GuiEmptySearch, NoticeGoesWhileSearchingAndOnceRowsAreShown) {
  ToolFirewall firewall;
  // Probes pass, the search's answers do not.
  ASSERT_TRUE(firewall.DropAll());
  // The search comes up empty, yet an address typed in or imported can still be checked, because
  // its answer comes in on this port.
  ASSERT_TRUE(firewall.Add("udp dport 49162 accept"));
  Open();
  ASSERT_TRUE(window->Notice()->isVisible());
  window->Button(ControlId::kSearch)->click();
  ASSERT_TRUE(Until([&] { return window->Searching(); }));
  EXPECT_FALSE(window->Notice()->isVisible());
  EXPECT_FALSE(window->FirewallHint()->isVisible());
  ASSERT_TRUE(Until([&] { return Searched(); }));
  ASSERT_TRUE(window->Notice()->isVisible());

  std::string address = sim::FormatAddress(Address(kUnlistedOk));
  // The parameter picks the way the row gets there; what follows is the same for both.
  if (std::string(GetParam()) == "add") {
    WhenModal<CAddQuintorDlg>([&](CAddQuintorDlg* dialog) {
      dialog->AddressField()->setText(QString::fromStdString(address));
      dialog->OkButton()->click();
    });
    window->Button(1121)->click();
  } else {
    nextFile = QString::fromStdString(WriteFile(plant->dir + "/one.txt", address + "\n"));
    window->Button(1127)->click();
  }
  ASSERT_EQ(Hosts(), std::vector<std::string>{"*QN-Hidden"});
  EXPECT_FALSE(window->Notice()->isVisible());
  EXPECT_FALSE(window->FirewallHint()->isVisible());
  // The next empty search lists the kept device again: still no notice.
  Search();
  // The star shows that this is the kept device, not one that the search found.
  EXPECT_EQ(Hosts(), std::vector<std::string>{"*QN-Hidden"});
  EXPECT_FALSE(window->Notice()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(AddOrImport, GuiEmptySearch, ::testing::Values("add", "import"));

TEST_F(Gui, ExportWritesWhatQmtWritesAndCopyGivesTabbedRows) {
  Open();
  std::string csv = plant->dir + "/table.csv";
  nextFile = QString::fromStdString(csv);
  window->ExportTableCsv();
  ASSERT_FALSE(fileCalls.empty());
  EXPECT_TRUE(fileCalls.back().save);
  std::string qmt =
      CommandOutput(testnet::BinaryDir() + "/cli/qmt search --format csv 2>/dev/null");
  ASSERT_FALSE(qmt.empty());
  // Byte for byte the same as the command line tool's own search of the same plant, so a change to
  // one format has to be made in both.
  EXPECT_EQ(ReadFile(csv), qmt);

  CCheckListCtrl* list = window->List();
  // Rows 0 and 2, with one left out between them, so a copy that took the whole range would show.
  list->selectionModel()->select(list->model()->index(0, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->selectionModel()->select(list->model()->index(2, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->CopySelectedRows();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Host Name\tProtocol\tIP Address\tSerial No.\tHW Rel.\tFW Rel.\tMeasurement\t"
            "Status\tUpdate\n"
            "QN-Stopped\tETHERNET-IP\t" +
                sim::FormatAddress(Address(kStopped100)) +
                "\t100\t1.0\t1.0.0.0\tStopped\t\tyes\n"
                "QN-Profibus\tPROFIBUS\t" +
                sim::FormatAddress(Address(kProfibus200)) +
                "\t200\t1.0\t1.0.0.0\tStopped\tNo Support\tno\n");

  std::string report = plant->dir + "/report.json";
  nextFile = QString::fromStdString(report);
  window->SaveCampaignReport();  // no campaign yet: nothing to save
  EXPECT_FALSE(QFile::exists(QString::fromStdString(report)));
  // Spares the test a campaign: with a report set, the same call now writes it to the file
  // unchanged.
  window->SetFinishedReport("{\"devices\": []}\n");
  window->SaveCampaignReport();
  EXPECT_EQ(ReadFile(report), "{\"devices\": []}\n");
  // Both list a plant's addresses: only the user may read them, as with qmt.
  for (const std::string& path : {csv, report}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    // 0777 keeps the permission bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

}  // namespace

// "Retry failed": a new search, then a campaign over the devices of the
// retried campaign that did not finish, found by serial number; one the
// search does not find is named; another firmware file is used only when
// the user says so.
TEST_F(Gui, RetryTakesTheDevicesThatDidNotFinishBySerialNumber) {
  // Sends the history to the plant's folder and not to the user's own. Must come before the
  // database is opened, both here and by the window.
  setenv("XDG_DATA_HOME", (plant->dir + "/data").c_str(), 1);
  Open();
  const std::string firmware = FirmwareFile("firmware2_0_0_0.qn");
  std::string sha256, error;
  int64_t size = 0;
  ASSERT_TRUE(history::FileSha256(firmware, sha256, size, error)) << error;
  history::CHistory db;
  ASSERT_TRUE(db.Open(history::CHistory::DefaultFolder(), true, true, error)) << error;
  history::CampaignRecord earlier;
  earlier.startTime = "2026-12-01T08:00:00.000Z";
  earlier.firmwareFile = "firmware2_0_0_0.qn";
  earlier.firmwareSha256 = sha256;
  std::vector<history::DeviceRecord> devices(3);
  // 100 failed and is in the plant, 150 finished, and 999 failed but no device has that serial. So
  // one is retried, one left alone and one reported as not found.
  const char* serials[] = {"100", "150", "999"};
  const char* states[] = {"failed", "finished", "failed"};
  for (size_t i = 0; i < 3; ++i) {
    devices[i].serialNumber = serials[i];
    devices[i].hostName = std::string("was-") + serials[i];
    devices[i].addressBefore = "10.201.1.9" + std::to_string(i);  // since moved
    devices[i].endState = states[i];
  }
  // Gives the record its id, which the calls below use to name the campaign.
  ASSERT_TRUE(db.BeginCampaign(earlier, devices, error)) << error;
  earlier.ending = history::kEndingFinished;
  ASSERT_TRUE(db.EndCampaign(earlier, devices, error)) << error;
  db.Close();

  // One byte longer and of other content, so its digest differs from the one recorded and the
  // retry has to ask.
  ChooseFirmware(WriteFile(plant->dir + "/firmware2_0_0_1.qn", std::string(30001, 'G')));
  answer = false;
  window->RetryCampaign(earlier.id);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find(sha256), std::string::npos) << questions[0];
  EXPECT_NE(questions[0].find("campaign " + std::to_string(earlier.id) + " used"),
            std::string::npos);
  // A No to another firmware ends the retry before its search.
  EXPECT_FALSE(window->Searching());

  // The plant serves every test of this binary: counts from here on.
  const uint32_t appliedBefore = plant->simulator.Query(Address(kStopped100)).updatesApplied;
  const uint32_t loginsBefore = plant->simulator.Query(Address(kModbus150)).logins;
  ChooseFirmware(firmware);
  AcceptNextPassword();
  answer = true;  // and Yes to the campaign's confirmation
  window->RetryCampaign(earlier.id);
  // Two boxes: the list of devices not found, then the campaign's summary.
  ASSERT_TRUE(Until([&] { return boxes.size() >= 2; }, 60000));
  EXPECT_EQ(boxes[0].text.toStdString(),
            "Not found for the retry of campaign " + std::to_string(earlier.id) +
                ":\n999 (was-999, 10.201.1.92): Not found in the search");
  // The missing device isn't counted here: 1 selected, 0 failed. The history below does count it
  // as failed.
  EXPECT_EQ(boxes[1].text.toStdString(),
            "Update finished\n"
            "   -Selected devices: \t1\n"
            "          -Succeeded: \t1\n"
            "             -Failed: \t0\n"
            "   -Improper version: \t0 ");
  EXPECT_EQ(plant->simulator.Query(Address(kStopped100)).updatesApplied, appliedBefore + 1);
  // Finished the first time, so the retry must not even log in to it.
  EXPECT_EQ(plant->simulator.Query(Address(kModbus150)).logins, loginsBefore);

  ASSERT_TRUE(db.Open(history::CHistory::DefaultFolder(), false, false, error)) << error;
  std::vector<history::CampaignRecord> list;
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].retryOf, earlier.id);
  EXPECT_EQ(list[0].program, "quintor-maintenance-tool");
  EXPECT_EQ(list[0].failed, 1);
  std::vector<history::DeviceRecord> retried;
  ASSERT_TRUE(db.CampaignDevices(list[0].id, retried, error));
  ASSERT_EQ(retried.size(), 2u);
  EXPECT_EQ(retried[0].serialNumber, "999");
  EXPECT_EQ(retried[0].endState, "failed");
  EXPECT_EQ(retried[1].serialNumber, "100");
  EXPECT_EQ(retried[1].endState, "finished");
  // The address that the search found now, not the old 10.201.1.90.
  EXPECT_EQ(retried[1].addressBefore, sim::FormatAddress(Address(kStopped100)));
}
