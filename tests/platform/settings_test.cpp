#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/sub/settings.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
  std::string Content() {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string folder;
  std::string path;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.HasStoredUpdatePassword());
  EXPECT_TRUE(settings.CheckUpdatePassword("KRW60718"));
  EXPECT_EQ(settings.DeviceAdminPassword(), "31608+2049517");
}

TEST_F(SettingsTest, UpdatePasswordIsExactAndCaseSensitive) {
  CSettings settings(path);
  const char* refused[] = {"krw60718", "KRW6071", "KRW607180", "", " KRW60718"};
  for (const char* text : refused) EXPECT_FALSE(settings.CheckUpdatePassword(text)) << text;
}

TEST_F(SettingsTest, StoredPasswordIsOnlyADigestInAPrivateFile) {
  CSettings settings(path);
  ASSERT_TRUE(settings.SetUpdatePassword("n3w-Secret"));
  settings.SetDeviceAdminPassword("adm+1");
  ASSERT_TRUE(settings.Save());

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string content = Content();
  EXPECT_EQ(content.find("n3w-Secret"), std::string::npos);
  EXPECT_NE(content.find("pbkdf2-sha256$"), std::string::npos);

  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_TRUE(reread.CheckUpdatePassword("n3w-Secret"));
  EXPECT_FALSE(reread.CheckUpdatePassword("KRW60718")) << "the default no longer applies";
  EXPECT_FALSE(reread.CheckUpdatePassword("N3W-SECRET"));
  EXPECT_EQ(reread.DeviceAdminPassword(), "adm+1");
}

TEST_F(SettingsTest, SaltDiffersPerStore) {
  CSettings a(path), b(path);
  ASSERT_TRUE(a.SetUpdatePassword("same"));
  ASSERT_TRUE(a.Save());
  std::string first = Content();
  ASSERT_TRUE(b.SetUpdatePassword("same"));
  ASSERT_TRUE(b.Save());
  EXPECT_NE(first, Content());
}

TEST_F(SettingsTest, DamagedDigestFallsBackToTheDefault) {
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "/sub'").c_str()), 0);
  std::ofstream(path) << "[Update]\nUpdatePasswordDigest=pbkdf2-sha256$x$zz$00\n"
                         "[Other]\nKeep=1\n";
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.HasStoredUpdatePassword());
  EXPECT_TRUE(settings.CheckUpdatePassword("KRW60718"));
  settings.SetDeviceAdminPassword("x");
  ASSERT_TRUE(settings.Save());
  EXPECT_NE(Content().find("Keep=1"), std::string::npos) << "unknown entries are kept";
}

TEST_F(SettingsTest, ColumnWidthsSurviveASaveAndRefuseDamagedEntries) {
  CSettings settings(path);
  ASSERT_TRUE(settings.Load());
  EXPECT_TRUE(settings.ColumnWidths().empty());
  settings.SetColumnWidths({150, 100, 90, 80, 55, 55, 80, 240});
  ASSERT_TRUE(settings.Save());
  CSettings reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.ColumnWidths(), (std::vector<int>{150, 100, 90, 80, 55, 55, 80, 240}));

  // A hand-edited or damaged entry gives no widths rather than odd ones.
  const char* damaged[] = {"150,,90", "150,abc", "150,-4", "150,0", "150,99999999999", "1 50"};
  for (const char* entry : damaged) {
    std::ofstream(path) << "[Window]\nColumnWidths=" << entry << "\n";
    ASSERT_TRUE(reread.Load());
    EXPECT_TRUE(reread.ColumnWidths().empty()) << entry;
  }
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(CSettings::DefaultPath(), "/cfg/quintor-maintenance-tool/settings.ini");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(CSettings::DefaultPath(), "/home/u/.config/quintor-maintenance-tool/settings.ini");
  if (saved)
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
