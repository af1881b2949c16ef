/*
 * Builds a notification in English or German from a fixed table of texts and mails it over SMTP.
 * Each send reads the network names and the language from the information source, formats the text
 * into messageText, then unpacks the stored settings and hands their fields to the smtp member.
 * That member keeps the transport choice and the error code between sends, so the transport has to
 * be set before the first send that needs it. Copies of the password made along the way are wiped
 * once they have been handed over.
 */
#include "mail/email_client_pc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/information.h"
#include "platform/secret.h"

namespace {

// Arguments, in order: network text 1, network separator, network text 2,
// product, host name, host separator, address, address (web link).
constexpr const char* kFormats[CEMailClientPC::kKindCount][2] = {
    {"ORVANE: Start measurement\r\n\r\nThe measurement for the network <%s%s%s> with the %s "
     "<%s%s%s> has been started. To check or change the settings please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?193",
     "ORVANE: Start der Messung\r\n\r\nDie Messung für das Netzwerk <%s%s%s> mit dem %s <%s%s%s> "
     "wurde gestartet. Zum Prüfen oder Ändern der Einstellungen klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?193"},
    {"ORVANE: Stop measurement\r\n\r\nThe measurement for the network <%s%s%s> with the %s "
     "<%s%s%s> has been stopped. Either the buffer is full or the measurement was stopped "
     "manually. To check or change the settings please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?193",
     "ORVANE: Stopp der Messung\r\n\r\nDie Messung für das Netzwerk <%s%s%s> mit dem %s <%s%s%s> "
     "wurde gestoppt. Entweder ist der Puffer voll oder die Messung wurde manuell gestoppt. Zum "
     "Prüfen oder Ändern der Einstellungen klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?193"},
    {"Test email\r\n\r\nTest email from network <%s%s%s> with the %s <%s%s%s>. To check or change "
     "the settings please click here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?193",
     "Test E-Mail\r\n\r\nTest E-Mail vom Netzwerk <%s%s%s> mit dem %s <%s%s%s>. Zum Prüfen und "
     "Ändern der Einstellungen klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?193"},
    {"All clear\r\n\r\nThe network <%s%s%s> with the %s <%s%s%s> is back to faultless operation. "
     "For more information please click here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?165",
     "Gutmeldung\r\n\r\nDas Netzwerk <%s%s%s> mit dem %s <%s%s%s> ist wieder fehlerfrei. Um "
     "weitere Informationen zu erhalten, klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?165"},
    {"Diagnostics\r\n\r\nAt least one device in the network <%s%s%s> with the %s <%s%s%s> has at "
     "least one diagnostics or a threshold exceedance. For more information please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?174",
     "Diagnose\r\n\r\nMindestens ein Device im Netzwerk <%s%s%s> mit dem %s <%s%s%s> hat "
     "mindestens eine Diagnose oder eine Schwellwertüberschreitung. Um weitere Informationen zu "
     "erhalten, klicken Sie bitte hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?174"},
    {"Device failure\r\n\r\nAt least one device in the network <%s%s%s> with the %s <%s%s%s> has "
     "failed. For more information please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?174",
     "Device Ausfall\r\n\r\nMindestens ein Device im Netzwerk <%s%s%s> mit dem %s <%s%s%s> ist "
     "ausgefallen. Um weitere Informationen zu erhalten, klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?174"},
    {"Controller failure\r\n\r\nAt least one controller in the network <%s%s%s> with the %s "
     "<%s%s%s> has failed. For more information please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?174",
     "Controller Ausfall\r\n\r\nMindestens ein Controller im Netzwerk <%s%s%s> mit dem %s "
     "<%s%s%s> ist ausgefallen. Um weitere Informationen zu erhalten, klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?174"},
    {"Changed settings\r\n\r\nThe settings for the network <%s%s%s> with the %s <%s%s%s> have been "
     "changed. To check or change the settings please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?193",
     "Einstellungsänderung\r\n\r\nDie Einstellungen für das Netzwerk <%s%s%s> mit dem %s <%s%s%s> "
     "wurden geändert. Zum Prüfen und Ändern der Einstellungen klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?193"},
    {"Network device failure\r\n\r\nAt least one network device in the network <%s%s%s> with the "
     "%s <%s%s%s> has failed. For more information please click "
     "here:\r\nhttp://%s/QUINTOR/HTML5/index.html?0?174",
     "Netzwerkgeräteausfall\r\n\r\nMindestens ein Netzwerkgerät im Netzwerk <%s%s%s> mit dem %s "
     "<%s%s%s> ist ausgefallen. Um weitere Informationen zu erhalten, klicken Sie bitte "
     "hier:\r\nhttp://%s/QUINTOR/HTML5/index.html?1?174"},
};

// The language value that selects the second column of kFormats; any other value gives the English
// first column.
constexpr uint32_t kGerman = 1;

// A text field of a record, up to its NUL or the end of its space.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // A field filled to its last byte has no NUL, so the length is bounded by N: a char[4] holding
  // "abcd" gives four characters, not a read past the array.
  return std::string(field, strnlen(field, N));
}

}  // namespace

// information_ is kept as a plain pointer and not deleted here, so the object behind it must
// outlive this client; it is used again at each send.
CEMailClientPC::CEMailClientPC(const EMailSettings& source, const char* host, uint32_t ownAddress,
                               const char* product, const EMailClientServices& services)
    : CEMailClient(source, host, ownAddress, product),
      information_(services.information),
      smtp(services.adapters) {}

// Runs before the base destructor, while settings can still be overwritten.
CEMailClientPC::~CEMailClientPC() {
  // The settings hold the SMTP password.
  platform::Wipe(settings, sizeof(settings));
}

void CEMailClientPC::SetTransport(CSmtp::Tls tls, const char* caFile) {
  smtp.SetTls(tls);
  smtp.SetCaFile(caFile);
}

// Takes the bytes as they are, without checking them, and so has no failing path. They get their
// meaning as EMailSettings fields at the next send.
bool CEMailClientPC::SetSettings(const uint8_t (&newSettings)[kEMailClientSettingsSize]) {
  memcpy(settings, newSettings, sizeof(settings));
  // An error left by a send under the old settings would otherwise be reported against the new
  // ones.
  smtp.ClearErrorCode();
  return true;
}

void CEMailClientPC::BuildNotificationText(uint32_t kind) {
  // Zeroed first, so that without an information source both names are empty and the text shows
  // "<>" for the network.
  ConfigurationRecord record{};
  if (information_ != nullptr) information_->GetConfiguration(record);
  // kind indexes kFormats, so 9 and above must leave before the lookup; messageText then keeps
  // what it held.
  if (kind >= kKindCount) return;

  const std::string network1 = FieldText(record.networkName1);
  const std::string network2 = FieldText(record.networkName2);
  // The separator appears only between two non-empty parts: "A" and "B" give "<A | B>", "A" alone
  // gives "<A>". Host name and address follow the same rule.
  const char* networkSeparator = !network1.empty() && !network2.empty() ? " | " : "";
  const char* hostSeparator = hostName[0] != '\0' && addressText[0] != '\0' ? " | " : "";
  const bool german = ConfigurationLanguage(record) == kGerman;
  // One call serves all kinds and both languages because each format takes the same eight strings
  // in the same order; a new text must keep to that. addressText is passed twice, for the visible
  // name and for the link. A text too long for the buffer is cut, still ending in NUL.
  snprintf(messageText, sizeof(messageText), kFormats[kind][german ? 1 : 0], network1.c_str(),
           networkSeparator, network2.c_str(), productName.c_str(), hostName, hostSeparator,
           addressText, addressText);
}

// Reads the settings afresh on each call, so a change made by SetSettings applies from the next
// send.
bool CEMailClientPC::SendNotification(uint32_t kind) {
  BuildNotificationText(kind);

  EMailSettings current{};
  // The stored bytes must have the layout of EMailSettings, and the struct must be at least as
  // large as settings.
  memcpy(&current, settings, sizeof(settings));
  const bool authenticate = current.authenticate == 1;
  if (authenticate) {
    const std::string user = FieldText(current.user);
    std::string secret = FieldText(current.password);
    smtp.SetLogin(user.c_str());
    smtp.SetPassword(secret.c_str());
    // Wiped only after SetPassword has received it, since the pointer passed there refers to this
    // string.
    platform::Wipe(secret);
  }
  // Outside the condition because the copy above brings the password along even when no login is
  // used.
  platform::Wipe(current.password);

  const std::string server = FieldText(current.server);
  const std::string sender = FieldText(current.sender);
  const std::string subject = FieldText(current.subject);
  const std::string recipient = FieldText(current.recipient);
  // Only the low 16 bits count as the port: a stored 65561 (65536 + 25) becomes 25.
  smtp.SetServer(server.c_str(), static_cast<uint16_t>(current.port & 0xFFFF));
  // The one sender field serves as display name, From and Reply-To, so answers go back to the
  // sender.
  smtp.SetFromName(sender.c_str());
  smtp.SetFrom(sender.c_str());
  smtp.SetReplyTo(sender.c_str());
  smtp.SetSubject(subject.c_str());
  smtp.SetTo(recipient.c_str(), nullptr);
  smtp.SetPriority(3);
  smtp.SetMailer("QUINTOR Mailer");
  // The heading of the text, such as "All clear", travels in the body; the subject comes from the
  // settings and is the same for each kind.
  smtp.SetBody(messageText);
  return smtp.SendMail(current.authenticate);
}

// Returns null when the object's memory cannot be allocated, so check before use. The object is
// made with new and can be deleted through the base pointer, as the destructor is virtual.
CEMailClient* MakeEMailClientPC(const EMailSettings& settings, const char* hostName,
                                uint32_t ownAddress, const char* productName,
                                const EMailClientServices& services) {
  return new (std::nothrow) CEMailClientPC(settings, hostName, ownAddress, productName, services);
}
