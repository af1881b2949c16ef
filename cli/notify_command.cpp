/*
 * Sends the notification configured for line.kind and turns its outcome into an exit status, after
 * the settings file has been checked and read.
 */
#include <cstdio>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "frontend/text_escape.h"
#include "mail/notification_config.h"
#include "platform/settings.h"

int RunNotify(const CommandLine& line) {
  // The e-mail settings sit in the settings file unless a file is named.
  const std::string path = line.configPath.empty() ? CSettings::DefaultPath() : line.configPath;
  NotificationConfig config;
  std::string error;
  // Tested before the reader gets the path, so a folder or a FIFO is refused by name instead of
  // failing as bad settings.
  if (!CheckRegularFile(path, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (!ReadNotificationConfig(path.c_str(), std::to_string(line.kind).c_str(), config, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (config.passwordReadableByOthers) WarnPasswordReadable(line, path);
  const NotificationOutcome outcome = SendConfiguredNotification(config);
  if (!outcome.sent) {
    PrintError(line, "not sent: " + std::to_string(outcome.code) + " " + outcome.text);
    return kExitFailed;
  }
  // A non-zero code can come with a sent message; it is shown as a note and the status stays
  // kExitOk.
  if (outcome.code != 0) {
    std::printf("sent (note: %d %s)\n", outcome.code, EscapeForTerminal(outcome.text).c_str());
  } else {
    std::printf("sent\n");
  }
  return kExitOk;
}
