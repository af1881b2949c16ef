#pragma once

#include <cstdint>
#include <string>

#include "mail/smtp.h"
#include "platform/information.h"

// The notification settings of an INI file, shared by quintor-notify and
// "qmt notify":
//   [smtp]          server, port, authenticate (0/1), user, password,
//                   tls (starttls, implicit or none), ca_file
//   [mail]          sender, recipient, subject
//   [notification]  network, segment, language, kind
// A ';' after a blank starts a comment, as one at the start of a line does.
struct NotificationConfig {
  ConfigurationRecord record{};
  uint32_t kind = 0;
  CSmtp::Tls tls = CSmtp::Tls::StartTls;
  std::string caFile;  // empty: the system's CAs only
  // The file holds a password and others may read it.
  bool passwordReadableByOthers = false;
};

// Reads path into config. A kindOverride text replaces notification.kind. On
// failure false with the cause in error (a value too long, not a number, a
// line break in a value that reaches a header, a line that is no setting, or
// the file unreadable).
bool ReadNotificationConfig(const char* path, const char* kindOverride, NotificationConfig& config,
                            std::string& error);

struct NotificationOutcome {
  bool sent = false;
  int32_t code = 0;  // CSmtp's error code; may be set also when sent
  std::string text;  // its text, with the server tried and what to change
};

// Sends one notification with the record's e-mail settings through a PC
// factory of its own, which holds the record for the texts. The password is
// wiped from the config.
NotificationOutcome SendConfiguredNotification(NotificationConfig& config);
