// The "Enter Password" prompt over the UpdatePassword setting.
#include "app/password_dlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/dialog_seam.h"
#include "platform/settings.h"

namespace {

// Runs the password prompt by code instead of by hand: Submit writes a settings file into a fresh
// temporary folder, loads it, puts an entry into the dialog and clicks OK, and the test reads the
// dialog's result. Message boxes go to a handler that keeps their text in boxes, so a test can
// check both the result and what the user is told. The handler holds a pointer to the fixture, so
// TearDown takes it out before the fixture is gone.
class PasswordDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt-password-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    CDialogSeam::SetMessageHandler(
        [this](const MessageBoxCall& call) { boxes.push_back(call.text.toStdString()); });
  }
  void TearDown() override {
    CDialogSeam::SetMessageHandler(nullptr);
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  // The dialog's result after OK with this entry.
  int Submit(const std::string& content, const char* entry) {
    std::string path = folder + "/settings.ini";
    std::ofstream(path) << content;
    CSettings settings(path);
    EXPECT_TRUE(settings.Load()) << settings.Error();
    CPasswordDlg dialog(settings);
    dialog.PasswordField()->setText(entry);
    dialog.OkButton()->click();
    return dialog.result();
  }
  std::string folder;
  std::vector<std::string> boxes;
};

TEST_F(PasswordDialogTest, TheDefaultPasswordOpensWithoutASetting) {
  EXPECT_EQ(Submit("", "KRW60718"), QDialog::Accepted);
  EXPECT_TRUE(boxes.empty());
  // Case counts, and since the accepted entry above added no box, this refusal accounts for the
  // single text below.
  EXPECT_EQ(Submit("", "krw60718"), QDialog::Rejected);
  EXPECT_EQ(boxes, std::vector<std::string>{"Wrong password!"});
}

// A broken setting accepts nothing, not even the default, and says how to
// repair it.
TEST_F(PasswordDialogTest, ABrokenSettingAcceptsNothingAndSaysWhy) {
  const char* broken[] = {"[Update]\nUpdatePassword=KRW60718\n",
                          "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$x$00$00\n"};
  for (const char* content : broken) {
    // The box of the previous setting would otherwise break the count of one.
    boxes.clear();
    EXPECT_EQ(Submit(content, "KRW60718"), QDialog::Rejected) << content;
    ASSERT_EQ(boxes.size(), 1u) << content;
    EXPECT_NE(boxes[0].find("--set-update-password"), std::string::npos) << boxes[0];
  }
}

}  // namespace
