#pragma once

#include <cstdint>

#include "platform/critical_section.h"

#pragma pack(push, 1)
struct QNTimeStamp {
  uint8_t valid;     // 1 = holds a time
  uint32_t seconds;  // since 1970-01-01 UTC, low 32 bits
  uint64_t ticks;    // since 1601-01-01 UTC in 10 ms units
};
#pragma pack(pop)
static_assert(sizeof(QNTimeStamp) == 13);

class CQNTime {
 public:
  virtual ~CQNTime() = default;
  virtual QNTimeStamp GetTime() = 0;
  virtual void SetTime(uint32_t time, uint8_t valid);
  virtual bool IsTimeValid();

  // mode 1: "hh:mm:ss" / "dd.mm.yyyy"; otherwise the locale's formats.
  // text must hold at least 733 bytes.
  bool FormatTime(uint32_t time, uint32_t mode, char* text);
  bool FormatDate(uint32_t time, uint32_t mode, char* text);

 protected:
  CriticalSection lock_;
  bool timeSet_ = false;

 private:
  bool Format(uint32_t seconds, uint32_t mode, char* text, bool date);
};

class CPCTime : public CQNTime {
 public:
  QNTimeStamp GetTime() override;
};
