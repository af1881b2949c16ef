#pragma once

#include <cstdint>
#include <string>

#include "mail/smtp.h"
#include "platform/email_client.h"

// Notification client of the PC: sends the notification texts with CSmtp.
class CEMailClientPC : public CEMailClient {
 public:
  // services.information may be null: the texts then name no network.
  CEMailClientPC(const EMailSettings& settings, const char* hostName, uint32_t ownAddress,
                 const char* productName, const EMailClientServices& services);
  ~CEMailClientPC() override;

  bool SendNotification(uint32_t kind) override;
  bool SetSettings(const uint8_t (&newSettings)[kEMailClientSettingsSize]) override;

  // How the server is reached; until set, STARTTLS verified against the
  // system's CAs. caFile names further trusted CAs, or is null.
  void SetTransport(CSmtp::Tls tls, const char* caFile);

  // Why the last send failed (CSmtp's code, reset by SetSettings).
  int32_t GetErrorCode() const { return smtp.GetErrorCode(); }
  // The TLS layer's words on the last TLS failure.
  const std::string& GetErrorDetail() const { return smtp.GetErrorDetail(); }
  uint16_t GetServerPort() const { return smtp.EffectivePort(); }
  const char* GetMessageText() const { return messageText; }

  static constexpr uint32_t kKindCount = 9;

 private:
  void BuildNotificationText(uint32_t kind);

  CInformationBase* information_;
  CSmtp smtp;
};

// Matches EMailClientMaker; the programs hand it to CFactoryMaintenanceTool.
CEMailClient* MakeEMailClientPC(const EMailSettings& settings, const char* hostName,
                                uint32_t ownAddress, const char* productName,
                                const EMailClientServices& services);
