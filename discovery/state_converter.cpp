/*
 * Each conversion hands a list of byte offsets, grouped by width, to one helper that copies the
 * whole record and then reverses the numbers at those offsets in the copy. Bytes outside the
 * lists, such as texts and single flag bytes, travel unchanged. Offsets count from the start of
 * the struct being converted, not from the start of the datagram, and must follow the packed
 * layouts. The class holds no state, so the calls need no particular order.
 */
#include "discovery/state_converter.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "discovery/state_message.h"

namespace {

template <typename T>
T Reverse(T value) {
  // On a big-endian host memory order already is wire order, so every conversion becomes a plain
  // copy.
  if constexpr (std::endian::native == std::endian::big) return value;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
}

// Fields of packed records are unaligned, so they are read and written by
// byte offset.
template <typename T>
void ConvertAt(const unsigned char* source, unsigned char* destination, size_t offset) {
  T value;
  memcpy(&value, source + offset, sizeof(T));
  value = Reverse(value);
  memcpy(destination + offset, &value, sizeof(T));
}

// Copies the whole record (source and destination may be the same), then
// reverses the listed numbers in the destination.
template <typename Record>
void ConvertRecordFields(const Record& source, Record& destination,
                         std::initializer_list<size_t> at16, std::initializer_list<size_t> at32,
                         std::initializer_list<size_t> at64) {
  auto* to = reinterpret_cast<unsigned char*>(&destination);
  if (&source != &destination) memmove(to, &source, sizeof(Record));
  // An offset may be listed only once: a second reversal would put the number back into its old
  // order.
  for (size_t offset : at16) ConvertAt<uint16_t>(to, to, offset);
  for (size_t offset : at32) ConvertAt<uint32_t>(to, to, offset);
  for (size_t offset : at64) ConvertAt<uint64_t>(to, to, offset);
}

}  // namespace

void CStateConverter::ConvertHeader(const StateMessageHeader& source,
                                    StateMessageHeader& destination) const {
  // On a little-endian host the magic 0x096C lies in memory as 6C 09 and leaves as 09 6C.
  ConvertRecordFields(source, destination, {0, 2}, {4}, {});
}

void CStateConverter::ConvertRecord(const DeviceStateRecord& source,
                                    DeviceStateRecord& destination) const {
  ConvertRecordFields(source, destination, {}, {0, 4, 239, 243, 247, 251}, {255, 263});
}

void CStateConverter::WriteTrailer(uint32_t address, AddressTrailer& destination) const {
  AddressTrailer trailer{};
  if (address != 0) {
    trailer.flag = 1;
    trailer.address = Reverse(address);
  }
  memcpy(&destination, &trailer, sizeof(trailer));
}

uint32_t CStateConverter::ReadTrailer(const AddressTrailer& source) const {
  uint32_t address;
  // The address starts right behind the one-byte flag and so is unaligned, hence the byte copy.
  memcpy(&address, reinterpret_cast<const unsigned char*>(&source) + 1, sizeof(address));
  return Reverse(address);
}

void CStateConverter::ConvertBlock1(const Command3Block1& source,
                                    Command3Block1& destination) const {
  ConvertRecordFields(source, destination, {}, {0, 4, 8, 12}, {});
}

void CStateConverter::ConvertBlock2(const Command3Block2& source,
                                    Command3Block2& destination) const {
  ConvertRecordFields(source, destination, {}, {17, 21, 25, 45, 49}, {1, 9, 29, 37});
}

void CStateConverter::ConvertBlock4(const Command3Block4& source,
                                    Command3Block4& destination) const {
  ConvertRecordFields(source, destination, {}, {0, 4}, {});
}

void CStateConverter::ConvertCommand4Body(const Command4ReplyBody& source,
                                          Command4ReplyBody& destination) const {
  // Single bytes at 12, 704 and 763 push the numbers behind them to odd offsets.
  ConvertRecordFields(source, destination, {}, {0, 4, 8, 13, 17, 21, 175, 700, 705, 714, 759, 764},
                      {718});
}
