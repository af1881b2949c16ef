#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// E-mail settings as kept in the configuration record: 734 bytes, texts
// NUL-terminated within their space.
struct EMailSettings {
  char server[150];      // 0: host name or dotted IPv4 address
  uint32_t port;         // 150: low 16 bits used, 0 = 25
  char subject[150];     // 154
  char sender[150];      // 304
  char recipient[150];   // 454
  uint8_t authenticate;  // 604: 1 = AUTH LOGIN
  char user[32];         // 605
  char password[32];     // 637
  uint8_t option669;     // 669: stored and compared only
  uint8_t bytes670[9];
  uint8_t bytes679[9];
  uint8_t bytes688[9];
  uint8_t stored697[4];  // stored, never compared
  uint8_t option701;
  char text702[32];
};
#pragma pack(pop)

static_assert(sizeof(EMailSettings) == 734);
static_assert(offsetof(EMailSettings, port) == 150);
static_assert(offsetof(EMailSettings, subject) == 154);
static_assert(offsetof(EMailSettings, sender) == 304);
static_assert(offsetof(EMailSettings, recipient) == 454);
static_assert(offsetof(EMailSettings, authenticate) == 604);
static_assert(offsetof(EMailSettings, user) == 605);
static_assert(offsetof(EMailSettings, password) == 637);
static_assert(offsetof(EMailSettings, option669) == 669);
static_assert(offsetof(EMailSettings, bytes670) == 670);
static_assert(offsetof(EMailSettings, bytes679) == 679);
static_assert(offsetof(EMailSettings, bytes688) == 688);
static_assert(offsetof(EMailSettings, stored697) == 697);
static_assert(offsetof(EMailSettings, option701) == 701);
static_assert(offsetof(EMailSettings, text702) == 702);

// The part of the settings that an e-mail client keeps.
constexpr size_t kEMailClientSettingsSize = 669;
