#pragma once

#include <cstdint>

struct StateMessageHeader;
struct DeviceStateRecord;
struct AddressTrailer;
struct Command3Block1;
struct Command3Block2;
struct Command3Block4;
struct Command4ReplyBody;

// Converts state messages between host and network order. Every conversion
// serves both directions (reversing twice gives the value back) and may be
// given the same object as source and destination.
class CStateConverter {
 public:
  virtual ~CStateConverter() = default;

  void ConvertHeader(const StateMessageHeader& source, StateMessageHeader& destination) const;
  void ConvertRecord(const DeviceStateRecord& source, DeviceStateRecord& destination) const;

  // Flag 1 and the address big-endian for a non-zero address, else flag 0
  // and address 0.
  void WriteTrailer(uint32_t address, AddressTrailer& destination) const;
  // The trailer's address in host order; the flag is the caller's to check.
  uint32_t ReadTrailer(const AddressTrailer& source) const;

  void ConvertBlock1(const Command3Block1& source, Command3Block1& destination) const;
  void ConvertBlock2(const Command3Block2& source, Command3Block2& destination) const;
  void ConvertBlock4(const Command3Block4& source, Command3Block4& destination) const;
  void ConvertCommand4Body(const Command4ReplyBody& source, Command4ReplyBody& destination) const;
};
