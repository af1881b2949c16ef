#pragma once

#include <cstdint>

#include "platform/email_settings.h"

// Interface of a notification e-mail client; the SMTP implementation lives in
// mail/ and is handed to the factory by the program that composes both.
class CEMailClient {
 public:
  virtual ~CEMailClient() = default;
  virtual bool SendNotification(uint32_t kind) = 0;                      // slot 1
  virtual bool SetSettings(const uint8_t (&settings)[kEMailClientSettingsSize]) = 0;  // slot 2
};

// Makes a concrete client: settings, host name, own address (host order) and
// product name, as the factory hands them over. Null when it cannot.
using EMailClientMaker = CEMailClient* (*)(const EMailSettings& settings, const char* hostName,
                                           uint32_t ownAddress, const char* productName);
