/*
 * Holds one configuration record in memory and hands out copies of it, with one lock around each
 * read and write. SetConfiguration compares the new record with the kept one field by field and,
 * only when they differ, copies it in and passes the whole stored block to Persist. The other
 * functions read the host name or the language, or give the fixed answers of the base class.
 */
#include "platform/information.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kHostNameLimit = 32;

// Texts count up to and including their first NUL; a text that fills its
// field without one counts in full.
template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  // With N = 4, the bytes A, B, NUL, x equal A, B, NUL, y: the loop returns at index 2 and does
  // not reach the leftover byte behind the NUL.
  for (size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

template <size_t N>
bool SameBytes(const uint8_t (&a)[N], const uint8_t (&b)[N]) {
  return memcmp(a, b, N) == 0;
}

bool SameEMailSettings(const EMailSettings& a, const EMailSettings& b) {
  // stored697 is kept but never compared.
  return SameText(a.server, b.server) && a.port == b.port && SameText(a.subject, b.subject) &&
         SameText(a.sender, b.sender) && SameText(a.recipient, b.recipient) &&
         a.authenticate == b.authenticate && SameText(a.user, b.user) &&
         SameText(a.password, b.password) && a.option669 == b.option669 &&
         SameBytes(a.bytes670, b.bytes670) && SameBytes(a.bytes679, b.bytes679) &&
         SameBytes(a.bytes688, b.bytes688) && a.option701 == b.option701 &&
         SameText(a.text702, b.text702);
}

bool SameConfiguration(const ConfigurationRecord& a, const ConfigurationRecord& b) {
  if (!SameText(a.networkName1, b.networkName1) || !SameText(a.text32, b.text32) ||
      !SameText(a.networkName2, b.networkName2) || !SameText(a.text315, b.text315))
    return false;
  if (!SameEMailSettings(a.eMail, b.eMail)) return false;
  if (!SameBytes(a.notification, b.notification)) return false;
  return SameText(a.text1080, b.text1080) && SameBytes(a.data1112, b.data1112);
}

}  // namespace

uint32_t ConfigurationLanguage(const ConfigurationRecord& record) {
  uint32_t language = 0;
  // The field starts at offset 1066, which is no multiple of 4, so the value is copied out instead
  // of read through a uint32_t pointer. It has the machine's byte order: 01 00 00 00 gives 1 on a
  // little-endian one.
  memcpy(&language, record.notification, sizeof(language));
  return language;
}

CInformationBase::CInformationBase() {
  memset(&data_, 0, sizeof(data_));
}

bool CInformationBase::GetBlock64(uint8_t (&out)[64]) {
  ScopedLock guard(lock_);
  memcpy(out, data_.block64, sizeof(out));
  return true;
}

bool CInformationBase::SetConfiguration(const ConfigurationRecord& record) {
  ScopedLock guard(lock_);
  // Equal records count as success without a call to Persist. A record that differs only in
  // stored697 or in bytes behind a NUL is equal here, and the kept bytes stay as they were.
  if (SameConfiguration(record, data_.record)) return true;
  memcpy(&data_.record, &record, sizeof(record));
  // The new record is in memory by now, and a false from Persist does not undo that.
  return Persist(reinterpret_cast<const uint8_t*>(&data_));
}

QNTimeStamp CInformationBase::Reserved13() {
  QNTimeStamp zero;
  memset(&zero, 0, sizeof(zero));
  return zero;
}

bool CInformationBase::Reserved15(uint32_t) {
  return false;
}

uint32_t CInformationBase::Reserved16(uint32_t) {
  return 0;
}

void CInformationBase::Reserved17() {}

bool CInformationBase::Persist(const uint8_t*) {
  return false;
}

bool CInformationBase::GetConfiguration(ConfigurationRecord& out) {
  ScopedLock guard(lock_);
  memcpy(&out, &data_.record, sizeof(out));
  return true;
}

bool CInformationMaintenanceTool::GetHostName(char* buffer) {
  if (!buffer) return true;
  // gethostname leaves a truncated name unterminated; the caller's 32 bytes
  // always end in a NUL here.
  (void)gethostname(buffer, kHostNameLimit);
  buffer[kHostNameLimit - 1] = '\0';
  return true;
}
