// The window's view of the campaign history.
#include "app/history_dlg.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog_seam.h"
#include "tests/history/history_test.h"

namespace {

// Runs CHistoryDlg against a real history database in a temporary folder. The dialog is never
// handed db: SetUp points XDG_DATA_HOME at the folder and opens db in the default folder, so
// campaigns a test records there are the ones the window shows. Each test therefore records its
// campaigns before it constructs the dialog. File and message dialogs are answered by handlers, so
// no test waits for a user.
class HistoryDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(db.Open(history::CHistory::DefaultFolder(), true, true, error)) << error;
    // Every file dialog gets this same path, so Exported() reads whichever export was written
    // last.
    CDialogSeam::SetFileHandler(
        [this](const FileDialogCall&) { return QString::fromStdString(dir / "export.out"); });
    CDialogSeam::SetMessageHandler(
        [this](const MessageBoxCall& call) { boxes.push_back(call.text.toStdString()); });
  }
  void TearDown() override {
    // Both handlers capture this fixture, so they must be gone before it is destroyed.
    CDialogSeam::SetFileHandler(nullptr);
    CDialogSeam::SetMessageHandler(nullptr);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  }
  std::string Exported() {
    std::ifstream in(dir / "export.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Cell(QTableWidget* table, int row, int column) {
    // QTableWidget returns null for a cell that was never given an item; the empty string turns
    // that into a failed comparison instead of a crash.
    return table->item(row, column) ? table->item(row, column)->text().toStdString() : "";
  }

  // Declared ahead of db because members are destroyed in reverse order: the folder has to outlast
  // the open database.
  historytest::TempFolder dir;
  std::string saved;
  history::CHistory db;
  std::vector<std::string> boxes;
};

TEST_F(HistoryDialogTest, ShowsTheCampaignsTheirDevicesAndTexts) {
  const int64_t done = historytest::RecordCampaign(
      db, {historytest::MakeDevice("100", "finished"), historytest::MakeDevice("101", "finished")});
  history::DeviceRecord hostile = historytest::MakeDevice("200", "failed", 3);
  hostile.hostName = "evil\u202Eeman";
  // Recorded second, so it takes row 0 and is selected without a click. Device 200 comes second in
  // the list, hence device row 1 in the checks below.
  const int64_t failed =
      historytest::RecordCampaign(db, {historytest::MakeDevice("100", "finished"), hostile});
  std::vector<int64_t> retried;
  CHistoryDlg dialog([&](int64_t id) { retried.push_back(id); }, true);

  QTableWidget* campaigns = dialog.Campaigns();
  ASSERT_EQ(campaigns->rowCount(), 2);
  EXPECT_EQ(Cell(campaigns, 0, 0), std::to_string(failed)) << "newest first";
  EXPECT_EQ(Cell(campaigns, 1, 0), std::to_string(done));
  EXPECT_EQ(dialog.SelectedCampaign(), failed);
  QTableWidget* devices = dialog.Devices();
  ASSERT_EQ(devices->rowCount(), 2);
  EXPECT_EQ(campaigns->columnCount(), 8);
  EXPECT_EQ(devices->horizontalHeaderItem(9)->text().toStdString(), "End state");
  EXPECT_EQ(Cell(devices, 1, 9), "failed");
  // A device's format character is shown, never obeyed.
  EXPECT_EQ(Cell(devices, 1, 1), "evil<U+202E>eman");
  devices->selectRow(1);
  EXPECT_NE(dialog.Texts()->toPlainText().toStdString().find("Status: step 2"), std::string::npos);

  EXPECT_TRUE(dialog.RetryButton()->isEnabled());
  dialog.ExportCsv();
  // The commas on both sides pin 200 as a whole field, directly followed by HW2.
  EXPECT_NE(Exported().find(",200,HW2,"), std::string::npos) << Exported();
  dialog.ExportJson();
  EXPECT_NE(Exported().find("\"statusTexts\""), std::string::npos);
  EXPECT_NE(Exported().find("\"id\": " + std::to_string(failed)), std::string::npos);
  dialog.RetryButton()->click();
  // Comparing the whole vector also catches a second callback from one click.
  EXPECT_EQ(retried, std::vector<int64_t>{failed});

  // Nothing to take again in a campaign where every device finished.
  campaigns->selectRow(1);
  EXPECT_EQ(devices->rowCount(), 2);
  EXPECT_FALSE(dialog.RetryButton()->isEnabled());
  // Covers the whole test: neither the exports nor the retry may raise a message box.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(HistoryDialogTest, NoRetryWhileTheWindowIsBusy) {
  // The failed device would make this campaign eligible for a retry, so only the false passed to
  // the dialog can keep the button disabled.
  historytest::RecordCampaign(db, {historytest::MakeDevice("200", "failed")});
  CHistoryDlg dialog([](int64_t) {}, false);
  EXPECT_EQ(dialog.Devices()->rowCount(), 1);
  EXPECT_FALSE(dialog.RetryButton()->isEnabled());
}

}  // namespace
