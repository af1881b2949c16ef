#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/email_settings.h"
#include "platform/ip_address.h"

class CInformationBase;
class CNICProperties;

// Interface of a notification e-mail client; the SMTP implementation lives in
// mail/ and is handed to the factory by the program that composes both.
class CEMailClient {
 public:
  virtual ~CEMailClient() = default;
  virtual bool SendNotification(uint32_t kind) = 0;
  virtual bool SetSettings(const uint8_t (&settings)[kEMailClientSettingsSize]) = 0;

  CEMailClient(const CEMailClient&) = delete;
  CEMailClient& operator=(const CEMailClient&) = delete;

 protected:
  // Keeps the first kEMailClientSettingsSize bytes of settings; ownAddress is
  // in host byte order.
  CEMailClient(const EMailSettings& source, const char* host, uint32_t ownAddress,
               const char* product)
      : productName(product ? product : "") {
    memcpy(settings, &source, sizeof(settings));
    snprintf(hostName, sizeof(hostName), "%s", host ? host : "");
    FormatIPAddress(ownAddress, addressText);
  }

  uint8_t settings[kEMailClientSettingsSize];
  char messageText[1024] = {};  // the text of the last notification
  char hostName[32];            // at most 31 characters
  char addressText[16];         // own IPv4 address, highest byte first
  std::string productName;
};

// What a client takes from the factory that makes it: the information
// object (the notification texts read its configuration) and the adapter
// properties (they resolve the mail server). Both outlive the client.
struct EMailClientServices {
  CInformationBase* information;
  CNICProperties* adapters;
};

// Makes a concrete client: settings, host name, own address (host order),
// product name and services, as the factory hands them over. Null when it
// cannot.
using EMailClientMaker = CEMailClient* (*)(const EMailSettings& settings, const char* hostName,
                                           uint32_t ownAddress, const char* productName,
                                           const EMailClientServices& services);
