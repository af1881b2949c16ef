// quintor-notify: sends one notification e-mail with the settings of an INI
// file. Usage: quintor-notify CONFIG.ini [--kind N]

#include <cstdio>
#include <cstring>
#include <string>

#include "mail/notification_config.h"

namespace {

// Passes the config path and an optional kind to the reader, hands the result to the sender and
// turns the outcome into an exit status: 2 for bad arguments or settings, 1 for a mail not sent, 0
// for a sent one.
int Usage() {
  fprintf(stderr, "usage: quintor-notify CONFIG.ini [--kind N]   (N = 0 to 8)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // An argc of 3 is refused, so argv[3] exists whenever it is read below.
  if (argc != 2 && argc != 4) return Usage();
  if (argc == 4 && strcmp(argv[2], "--kind") != 0) return Usage();
  NotificationConfig config;
  std::string error;
  if (!ReadNotificationConfig(argv[1], argc == 4 ? argv[3] : nullptr, config, error)) {
    fprintf(stderr, "quintor-notify: %s\n", error.c_str());
    return 2;
  }
  if (config.passwordReadableByOthers) {
    fprintf(stderr, "quintor-notify: warning: %s holds a password and is readable by others\n",
            argv[1]);
  }
  const NotificationOutcome outcome = SendConfiguredNotification(config);
  if (!outcome.sent) {
    fprintf(stderr, "quintor-notify: not sent: %d %s\n", outcome.code, outcome.text.c_str());
    return 1;
  }
  // A sent mail may still carry a code, which does not change the exit status.
  if (outcome.code != 0) printf("sent (note: %d %s)\n", outcome.code, outcome.text.c_str());
  if (outcome.code == 0) printf("sent\n");
  return 0;
}
