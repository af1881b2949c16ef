/*
 * Starts the program, runs the main window and takes things down again. InitInstance obtains the
 * updater and the checker, creates the QApplication, loads the settings, and then runs the window
 * modally while g_pFactory points to a factory. SetUpdatePasswordFromTerminal is a separate path
 * that changes the stored password from the terminal and creates no QApplication.
 */
#include "app/maintenance_tool_app.h"

#include <QApplication>
#include <cstdio>
#include <string>

#include "app/dialog_seam.h"
#include "app/maintenance_tool_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "mail/email_client_pc.h"
#include "platform/factory.h"
#include "platform/settings.h"
#include "update/fw_updater.h"

CUnicastIPChecker& MaintenanceToolApp::SharedIPChecker() {
  // Built on the first call and kept until the process ends, so all callers share one checker
  // bound to the same updater.
  static CUnicastIPChecker checker(GetFirmwareUpdater());
  return checker;
}

namespace {

// The file is read as qmt reads it: a file that exists but cannot be used
// stops the program rather than letting the defaults apply unseen.
bool LoadSettings(CSettings& settings) {
  // The failure goes to standard error and to a message box, so it is seen with or without a
  // terminal.
  if (!settings.Load()) {
    std::string text = "Cannot use the settings file: " + settings.Error();
    std::fprintf(stderr, "quintor-maintenance-tool: %s\n", text.c_str());
    CDialogSeam::ShowMessage(nullptr, QString::fromStdString(text), kApplicationName, kIconStop);
    return false;
  }
  if (settings.ReadableByOthers()) {
    std::fprintf(
        stderr,
        "quintor-maintenance-tool: warning: %s holds a password and is readable by others\n",
        settings.Path().c_str());
  }
  return true;
}

}  // namespace

int MaintenanceToolApp::InitInstance(int argc, char** argv) {
  CFWUpdater* updater = GetFirmwareUpdater();
  CUnicastIPChecker& checker = SharedIPChecker();
  QApplication application(argc, argv);
  QApplication::setApplicationName("quintor-maintenance-tool");
  QApplication::setApplicationDisplayName(QString());
  QApplication::setWindowIcon(QIcon(":/quintor/icon.png"));

  CSettings settings;
  // Must follow the QApplication, since a failure opens a message box. It also comes before the
  // factory, so returning here leaves nothing to undo.
  if (!LoadSettings(settings)) return 1;
  if (!updater->SetDeviceAdminPassword(settings.DeviceAdminPassword().c_str())) {
    std::fprintf(stderr, "device admin password too long, default kept\n");
  }

  auto* factory = new CFactoryMaintenanceTool(&MakeEMailClientPC);
  g_pFactory = factory;
  {
    // The inner block destroys the dialog while g_pFactory is still set. Without it the dialog
    // would outlive the factory and its destructor would run with the pointer already null.
    MaintenanceToolDlg dialog(*updater, checker, settings);
    dialog.exec();
  }
  g_pFactory = nullptr;
  delete factory;
  return 0;
}

int SetUpdatePasswordFromTerminal(CSettings& settings) {
  if (!settings.Load()) {
    std::fprintf(stderr, "cannot use the settings file: %s\n", settings.Error().c_str());
    return 1;
  }
  std::string first, second;
  if (!ReadSecretLine("New update password: ", first) ||
      !ReadSecretLine("Repeat the update password: ", second)) {
    std::fprintf(stderr, "no password read\n");
    return 1;
  }
  // Kept in a variable because both strings are overwritten before the message is chosen.
  bool same = first == second;
  // Stops at the first false: entries that differ or are empty never reach the settings, and Save
  // runs only once the password was accepted. Two empty entries count as the same but leave ok
  // false.
  bool ok = same && !first.empty() && settings.SetUpdatePassword(first) && settings.Save();
  first.assign(first.size(), '\0');
  second.assign(second.size(), '\0');
  if (!same) {
    std::fprintf(stderr, "the two entries differ; nothing changed\n");
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "could not store the password in %s: %s\n", settings.Path().c_str(),
                 settings.Error().c_str());
    return 1;
  }
  std::fprintf(stderr, "update password stored in %s\n", settings.Path().c_str());
  return 0;
}
