#include "app/maintenance_tool_app.h"

#include <QApplication>
#include <cstdio>
#include <string>

#include "app/maintenance_tool_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "mail/email_client_pc.h"
#include "platform/factory.h"
#include "platform/settings.h"
#include "update/fw_updater.h"

CUnicastIPChecker& MaintenanceToolApp::SharedIPChecker() {
  static CUnicastIPChecker checker(GetFirmwareUpdater());
  return checker;
}

int MaintenanceToolApp::InitInstance(int argc, char** argv) {
  CFWUpdater* updater = GetFirmwareUpdater();
  CUnicastIPChecker& checker = SharedIPChecker();
  CSettings settings;
  // Said whether or not --debug is given: the user's settings are not in use.
  if (!settings.Load()) {
    std::fprintf(stderr, "cannot read %s; defaults apply\n", settings.Path().c_str());
  }
  std::string admin = settings.DeviceAdminPassword();
  if (!updater->SetDeviceAdminPassword(admin.c_str())) {
    std::fprintf(stderr, "device admin password too long, default kept\n");
  }
  admin.assign(admin.size(), '\0');

  QApplication application(argc, argv);
  QApplication::setApplicationName("quintor-maintenance-tool");
  QApplication::setApplicationDisplayName(QString());
  QApplication::setWindowIcon(QIcon(":/quintor/icon.png"));

  auto* factory = new CFactoryMaintenanceTool(&MakeEMailClientPC);
  g_pFactory = factory;
  {
    MaintenanceToolDlg dialog(*updater, checker, settings);
    dialog.exec();
  }
  g_pFactory = nullptr;
  delete factory;
  return 0;
}

int SetUpdatePasswordFromTerminal(CSettings& settings) {
  if (!settings.Load()) {
    std::fprintf(stderr, "cannot read %s\n", settings.Path().c_str());
    return 1;
  }
  std::string first, second;
  if (!ReadSecretLine("New update password: ", first) ||
      !ReadSecretLine("Repeat the update password: ", second)) {
    std::fprintf(stderr, "no password read\n");
    return 1;
  }
  bool same = first == second;
  bool ok = same && !first.empty() && settings.SetUpdatePassword(first) && settings.Save();
  first.assign(first.size(), '\0');
  second.assign(second.size(), '\0');
  if (!same) {
    std::fprintf(stderr, "the two entries differ; nothing changed\n");
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "could not store the password in %s\n", settings.Path().c_str());
    return 1;
  }
  std::fprintf(stderr, "update password stored in %s\n", settings.Path().c_str());
  return 0;
}
