/*
 * Lays out the configuration record byte for byte and declares the object that guards it. The base
 * class owns the record, its lock and the compare-and-store path; the derived class supplies the
 * host name and answers the remaining queries with constants. A caller reads a copy with
 * GetConfiguration, changes it and gives it back through SetConfiguration. The lock covers each
 * call but not the time between them, so of two such rounds at once the later one wins.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/critical_section.h"
#include "platform/email_settings.h"
#include "platform/qn_time.h"

#pragma pack(push, 1)
// The configuration kept by the information object: 1125 bytes, texts
// NUL-terminated within their space.
struct ConfigurationRecord {
  char networkName1[32];     // 0: first part of the network name in notifications
  char text32[32];           // 32
  char networkName2[251];    // 64: second part of the network name
  char text315[17];          // 315
  EMailSettings eMail;       // 332
  uint8_t notification[14];  // 1066: u32 language at 0 (1 = German), further options
  char text1080[32];         // 1080
  uint8_t data1112[13];      // 1112
};
#pragma pack(pop)

// Each offset is the one before plus that field's size: 64 + 251 = 315, 315 + 17 = 332, 332 + 734
// = 1066. A resized field stops the build here instead of shifting what follows it.
static_assert(sizeof(ConfigurationRecord) == 1125);
static_assert(offsetof(ConfigurationRecord, text32) == 32);
static_assert(offsetof(ConfigurationRecord, networkName2) == 64);
static_assert(offsetof(ConfigurationRecord, text315) == 315);
static_assert(offsetof(ConfigurationRecord, eMail) == 332);
static_assert(offsetof(ConfigurationRecord, notification) == 1066);
static_assert(offsetof(ConfigurationRecord, text1080) == 1080);
static_assert(offsetof(ConfigurationRecord, data1112) == 1112);

// Language value of ConfigurationRecord::notification (u32 at its offset 0).
uint32_t ConfigurationLanguage(const ConfigurationRecord& record);

class CInformationBase {
 public:
  CInformationBase();
  virtual ~CInformationBase() = default;
  CInformationBase(const CInformationBase&) = delete;
  CInformationBase& operator=(const CInformationBase&) = delete;

  virtual bool GetBlock64(uint8_t (&out)[64]);
  virtual bool Reserved2(uint32_t a) = 0;
  virtual bool Reserved3(uint32_t a) = 0;
  virtual bool GetHostName(char* buffer) = 0;  // 32 bytes
  virtual bool SetConfiguration(const ConfigurationRecord& record);
  virtual bool Reserved6(uint32_t a) = 0;
  virtual bool Reserved7(uint32_t a) = 0;
  virtual bool Reserved8(uint32_t a) = 0;
  virtual bool Reserved9(uint32_t a) = 0;
  virtual bool Reserved10(uint32_t a) = 0;
  virtual bool Reserved11(uint32_t a) = 0;
  virtual bool Reserved12(uint32_t a) = 0;
  virtual QNTimeStamp Reserved13();
  virtual QNTimeStamp Reserved14() = 0;
  virtual bool Reserved15(uint32_t a);
  virtual uint32_t Reserved16(uint32_t a);
  virtual void Reserved17();
  // Called by SetConfiguration with a pointer to all of StoredData, not just the record, and with
  // lock_ held. An override must not call GetConfiguration, SetConfiguration or GetBlock64,
  // because the lock is not recursive. This base version stores nothing and returns false.
  virtual bool Persist(const uint8_t* data);

  bool GetConfiguration(ConfigurationRecord& out);

 protected:
  // The members are all byte-aligned, so there is no padding: the record starts at byte 24 and
  // block64 at 24 + 1125 = 1149, which makes 1213 bytes in all.
  struct StoredData {
    uint8_t unused[24];
    ConfigurationRecord record;
    uint8_t block64[64];
  };
  StoredData data_;
  CriticalSection lock_;
};

class CInformationMaintenanceTool : public CInformationBase {
 public:
  bool Reserved2(uint32_t) override { return false; }
  bool Reserved3(uint32_t) override { return false; }
  bool GetHostName(char* buffer) override;
  bool Reserved6(uint32_t) override { return false; }
  bool Reserved7(uint32_t) override { return false; }
  bool Reserved8(uint32_t) override { return false; }
  bool Reserved9(uint32_t) override { return false; }
  bool Reserved10(uint32_t) override { return false; }
  bool Reserved11(uint32_t) override { return false; }
  // Unlike the other constant bool answers of this class, this one is true.
  bool Reserved12(uint32_t) override { return true; }
  QNTimeStamp Reserved14() override { return Reserved13(); }
};
