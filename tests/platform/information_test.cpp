// Configuration record comparison and storage; the PC factory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/factory.h"
#include "platform/information.h"

namespace {

// Counts Persist calls and remembers what it was handed.
class RecordingInformation : public CInformationMaintenanceTool {
 public:
  // The base call does the real work and its result goes back unchanged, so SetConfiguration
  // behaves as with the plain class. Only the pointer is kept, not a copy of the bytes behind it.
  bool Persist(const uint8_t* data) override {
    ++persisted;
    handed = data;
    return CInformationMaintenanceTool::Persist(data);
  }
  // Gives the address of the stored record as Persist would see it, to be compared with the
  // pointer in handed.
  const uint8_t* StoredData() const { return reinterpret_cast<const uint8_t*>(&data_); }
  int persisted = 0;
  const uint8_t* handed = nullptr;
};

// The memset clears padding and the bytes behind each text's NUL, which SameBytes would otherwise
// compare as garbage. The text lengths matter to the cases below: "Hall B" has six characters, so
// its NUL is at index 6, while text315 and the mail password stay empty with their NUL at index 0.
ConfigurationRecord Baseline() {
  ConfigurationRecord r;
  memset(&r, 0, sizeof(r));
  snprintf(r.networkName1, sizeof(r.networkName1), "%s", "Line 4");
  snprintf(r.networkName2, sizeof(r.networkName2), "%s", "Hall B");
  snprintf(r.eMail.server, sizeof(r.eMail.server), "%s", "mail.plant.example");
  r.eMail.port = 25;
  snprintf(r.eMail.user, sizeof(r.eMail.user), "%s", "ops");
  snprintf(r.text1080, sizeof(r.text1080), "%s", "tail");
  r.notification[0] = 1;
  return r;
}

// A failed read is reported with EXPECT because ASSERT needs a function that returns void.
ConfigurationRecord Stored(CInformationBase& information) {
  ConfigurationRecord out;
  EXPECT_TRUE(information.GetConfiguration(out));
  return out;
}

// Stricter than the comparison under test: it also sees bytes behind a NUL and in padding, so it
// can tell whether an ignored change was stored after all.
bool SameBytes(const ConfigurationRecord& a, const ConfigurationRecord& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(Information, FreshRecordIsAllZero) {
  CInformationMaintenanceTool information;
  ConfigurationRecord record;
  // The 0xAB fill exposes any byte that GetConfiguration leaves unwritten; a buffer that was
  // already zero would hide it.
  memset(&record, 0xAB, sizeof(record));
  ASSERT_TRUE(information.GetConfiguration(record));
  const ConfigurationRecord zero{};
  EXPECT_TRUE(SameBytes(record, zero));
  uint8_t block[64];
  memset(block, 0xAB, sizeof(block));
  ASSERT_TRUE(information.GetBlock64(block));
  for (uint8_t b : block) EXPECT_EQ(b, 0);
}

// One edit to a copy of the baseline. The name becomes part of the test name, so it must be unique
// and hold only letters, digits and underscores.
struct Change {
  const char* name;
  bool counts;  // false: the comparison must not see it
  std::function<void(ConfigurationRecord&)> apply;
};

class ConfigurationChange : public ::testing::TestWithParam<Change> {};

TEST_P(ConfigurationChange, StoresOnlyWhatTheComparisonSees) {
  RecordingInformation information;
  const ConfigurationRecord baseline = Baseline();
  // A new object holds an all-zero record, so the baseline counts as a change and reaches Persist
  // once. The checks below count from there.
  information.SetConfiguration(baseline);
  ASSERT_EQ(information.persisted, 1);

  ConfigurationRecord changed = baseline;
  GetParam().apply(changed);
  // Guards against an edit that writes the value already present, which would make an "ignored"
  // case pass without testing anything.
  ASSERT_FALSE(SameBytes(changed, baseline)) << "the case must change a byte";
  // An ignored change is answered with true, skips Persist and leaves the old bytes in place, so
  // the edited byte is not stored either.
  if (!GetParam().counts) {
    EXPECT_TRUE(information.SetConfiguration(changed));
    EXPECT_EQ(information.persisted, 1);
    EXPECT_TRUE(SameBytes(Stored(information), baseline));
    return;
  }
  // False here does not mean the record was refused: the result comes from Persist, and the new
  // bytes are in memory all the same.
  EXPECT_FALSE(information.SetConfiguration(changed)) << "Persist saves nothing here";
  EXPECT_EQ(information.persisted, 2);
  EXPECT_EQ(information.handed, information.StoredData()) << "handed the start of the data";
  EXPECT_TRUE(SameBytes(Stored(information), changed));
}

using R = ConfigurationRecord;
// Edits behind a NUL must go unseen, edits up to and including the NUL must count. TextEnding
// overwrites the NUL at index 6 of "Hall B", so the text becomes "Hall B2". UnterminatedFullText
// leaves no NUL in the field at all, so the comparison has to stop at the field's end.
INSTANTIATE_TEST_SUITE_P(
    Record, ConfigurationChange,
    ::testing::Values(
        Change{"BehindNulOfNetworkName1", false, [](R& r) { r.networkName1[20] = 'x'; }},
        Change{"BehindNulOfNetworkName2", false, [](R& r) { r.networkName2[250] = 'x'; }},
        Change{"BehindNulOfText315", false, [](R& r) { r.text315[1] = 'x'; }},
        Change{"BehindNulOfMailServer", false, [](R& r) { r.eMail.server[149] = 'x'; }},
        Change{"BehindNulOfMailPassword", false, [](R& r) { r.eMail.password[31] = 'x'; }},
        Change{"BehindNulOfText1080", false, [](R& r) { r.text1080[10] = 'x'; }},
        Change{"MailStoredBytes", false,
               [](R& r) { memset(r.eMail.stored697, 0x5A, sizeof(r.eMail.stored697)); }},
        Change{"TailByteAt1124", true, [](R& r) { r.data1112[12] = 1; }},
        Change{"TailByteAt1112", true, [](R& r) { r.data1112[0] = 1; }},
        Change{"TextBeforeItsNul", true, [](R& r) { r.networkName1[0] = 'l'; }},
        Change{"TextEnding", true, [](R& r) { r.networkName2[6] = '2'; }},
        Change{"UnterminatedFullText", true,
               [](R& r) { memset(r.text315, 'z', sizeof(r.text315)); }},
        Change{"MailPort", true, [](R& r) { r.eMail.port = 587; }},
        Change{"MailAuthenticate", true, [](R& r) { r.eMail.authenticate = 1; }},
        Change{"MailArrayByte", true, [](R& r) { r.eMail.bytes688[8] = 3; }},
        Change{"MailOption701", true, [](R& r) { r.eMail.option701 = 1; }},
        Change{"MailText702", true, [](R& r) { r.eMail.text702[0] = 'q'; }},
        Change{"NotificationLastByte", true, [](R& r) { r.notification[13] = 9; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Information, LanguageIsTheFirstNotificationWord) {
  ConfigurationRecord r{};
  EXPECT_EQ(ConfigurationLanguage(r), 0u);
  const uint32_t german = 1;
  // Copied bytewise because notification is a byte array with no promise of the alignment a 32-bit
  // write needs.
  memcpy(r.notification, &german, sizeof(german));
  EXPECT_EQ(ConfigurationLanguage(r), 1u);
}

TEST(Information, HostNameIsTerminatedWithin32Bytes) {
  CInformationMaintenanceTool information;
  // 32 bytes for the name and 8 guard bytes behind them that must still hold 'x' afterwards.
  char buffer[40];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_TRUE(information.GetHostName(buffer));
  // strnlen gives 32 when it finds no NUL in that range, so a smaller result proves the terminator
  // is at index 31 or before.
  EXPECT_LT(strnlen(buffer, 32), 32u);
  EXPECT_EQ(buffer[32], 'x') << "nothing written past 32 bytes";
  // One byte is held back and the array starts zeroed, so the name ends in a NUL even if
  // gethostname cuts it.
  char expected[256] = {};
  gethostname(expected, sizeof(expected) - 1);
  // Compares only the length returned, since a host name of more than 31 characters arrives
  // shortened.
  EXPECT_EQ(std::string(expected).substr(0, strlen(buffer)), buffer);
}

TEST(Information, ReservedSlotsAnswerTheirFixedValues) {
  CInformationMaintenanceTool information;
  // Calling through the base gives the answers that a caller knowing only CInformationBase
  // receives.
  CInformationBase& base = information;
  EXPECT_FALSE(base.Reserved2(1));
  EXPECT_FALSE(base.Reserved11(1));
  EXPECT_TRUE(base.Reserved12(1));
  EXPECT_FALSE(base.Reserved15(1));
  EXPECT_EQ(base.Reserved16(1), 0u);
  const QNTimeStamp stamp = base.Reserved14();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&stamp);
  for (size_t i = 0; i < sizeof(stamp); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(Factory, HandsOutItsMembersAndThePointerStartsEmpty) {
  CFactoryMaintenanceTool factory;
  EXPECT_NE(factory.GetInformation(), nullptr);
  EXPECT_NE(factory.GetTime(), nullptr);
  EXPECT_NE(factory.GetNICProperties(), nullptr);
  // The same address twice shows that no new object is made for each call.
  EXPECT_EQ(factory.GetInformation(), factory.GetInformation());
  // Constructing a factory must not set the global pointer by itself.
  EXPECT_EQ(g_pFactory, nullptr);
}

}  // namespace
