// Message boxes as the user sees them: a tabulated text (the summaries) in
// the fixed-pitch font its padding was made for, every other text in the
// window's font.
#include "app/dialog_seam.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

// Shows the text in a real box and returns its text label's font.
QFont BoxFont(const QString& text) {
  QFont shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->findChild<QLabel*>("qt_msgbox_label")->font();
    box->accept();
  });
  CDialogSeam::ShowMessage(nullptr, text, "Firmware Update", kIconInformation);
  return shown;
}

TEST(DialogSeam, SummaryColumnsLineUpInAFixedPitchFont) {
  const QString summary =
      "Update finished\n"
      "   -Selected devices: \t2\n"
      "          -Succeeded: \t2\n"
      "             -Failed: \t0\n"
      "   -Improper version: \t0 ";
  QFont font = BoxFont(summary);
  ASSERT_TRUE(QFontInfo(font).fixedPitch());
  // Equal padding gives equal widths up to the tab: the numbers line up.
  QFontMetrics metrics(font);
  const QStringList lines = summary.split('\n').mid(1);
  const int first = metrics.horizontalAdvance(lines[0].section('\t', 0, 0));
  for (const QString& line : lines) {
    EXPECT_EQ(metrics.horizontalAdvance(line.section('\t', 0, 0)), first) << line.toStdString();
  }
}

TEST(DialogSeam, OtherTextsKeepTheWindowsFont) {
  QFont font = BoxFont("Please select a valid FW file at first!");
  EXPECT_EQ(font.family(), QApplication::font("QMessageBox").family());
}

}  // namespace
