// The main of the Qt test binaries: widgets need an application object. The
// tests run offscreen unless a platform is named (QT_QPA_PLATFORM=xcb under
// Xvfb, as scripts/test does for the window tests).
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/skip_exit.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // No session bus is started behind the tests' back for the desktop notice.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return testsupport::ExitCodeWithSkips(RUN_ALL_TESTS());
}
