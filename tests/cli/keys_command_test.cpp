// qmt keys as a script runs it: the tool's keyring beside the settings file,
// filled, listed and emptied, never touching the user's own GnuPG home.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/cli/qmt_process.h"
#include "tests/support/test_signer.h"

namespace {

using clitest::QmtResult;
using clitest::RunQmt;

// Each test starts with the team's public key in keyFile and no key in the tool's keyring, so
// importing it is part of what is tested.
class QmtKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config = pattern;
    keyring = config + "/quintor-maintenance-tool/firmware-keys";
    keyFile = config + "/team.asc";
    // The team's public key as a file; the tests hand it to qmt keys.
    publisher = std::make_unique<testsigner::Publisher>(
        config, [this](const std::string& file, std::string& error) {
          // Copies the key to keyFile without running qmt. A failed copy reports its reason
          // through error, which MakeTeamKey's assertion then prints.
          if (testsigner::WriteText(keyFile, testsigner::ReadText(file))) return true;
          error = "cannot write " + keyFile;
          return false;
        });
    std::string error;
    ASSERT_TRUE(publisher->MakeTeamKey(error)) << error;
    team = publisher->team;
    ASSERT_FALSE(testsigner::ReadText(keyFile).empty());
  }
  // Checked before the directory goes: no qmt keys call may leave an agent running for the
  // keyring.
  void TearDown() override {
    EXPECT_TRUE(testsigner::AgentsFor(keyring).empty());
    testsigner::RunCommand("rm -rf '" + config + "'");
  }
  // The directory named in GNUPGHOME is never created by the tests, so its existence afterwards
  // would show that qmt had used it.
  QmtResult Keys(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"keys"};
    args.insert(args.end(), words.begin(), words.end());
    // GNUPGHOME would be the user's own keyring: qmt must not go there.
    return RunQmt(args, config, "", 60000, {"GNUPGHOME=" + config + "/users-own-gnupg"});
  }

  std::unique_ptr<testsigner::Publisher> publisher;
  std::string config;
  std::string keyring;
  std::string team;
  std::string keyFile;
};

TEST_F(QmtKeysTest, ImportListRemove) {
  // Groups the fingerprint here instead of calling the program's own function, so the expected
  // text is independent of it. A blank goes before positions 4, 8 and so on up to 36, which makes
  // ten groups of four from 40 digits.
  const std::string grouped = [&] {
    std::string text;
    for (size_t i = 0; i < team.size(); ++i)
      text += (i > 0 && i % 4 == 0 ? " " : "") + team.substr(i, 1);
    return text;
  }();
  QmtResult result = Keys({"import", keyFile});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "imported " + grouped + "  Plant Release Team <release@plant.example>\n");
  struct stat info {};
  ASSERT_EQ(stat(keyring.c_str(), &info), 0);
  // The mask drops the file type but keeps the special bits, so the mode must be exactly 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  result = Keys({"list", "--format", "csv"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The CSV row has the fingerprint without blanks. What follows the last comma is left open, and
  // the next check covers only the validity at the end of the row.
  EXPECT_NE(result.out.find(team + ",Plant Release Team <release@plant.example>,"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(",valid\r\n"), std::string::npos) << result.out;

  // The key is removed by its grouped fingerprint, blanks included, in a single argument. The
  // second removal uses the plain form and must fail because the key is gone, with the fingerprint
  // grouped in the message.
  result = Keys({"remove", grouped});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "removed " + grouped + "  Plant Release Team <release@plant.example>\n");
  result = Keys({"remove", team});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "qmt keys: the tool's keyring holds no key " + grouped + "\n");
  struct stat own {};
  EXPECT_NE(stat((config + "/users-own-gnupg").c_str(), &own), 0);
}

TEST_F(QmtKeysTest, RefusalsExitTwoWithTheReason) {
  ASSERT_TRUE(testsigner::WriteText(config + "/notes.txt", "no key here\n"));
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string error;
  };
  // The last case keeps only the end of the fingerprint: from 40 digits, substr(24) leaves 16.
  const Case cases[] = {
      {"no key in the file",
       {"import", config + "/notes.txt"},
       "qmt keys: " + config + "/notes.txt: holds no OpenPGP public key\n"},
      {"no such file",
       {"import", config + "/missing.asc"},
       "qmt keys: " + config + "/missing.asc: no such file\n"},
      {"short key id",
       {"remove", team.substr(24)},
       "qmt keys: '" + team.substr(24) +
           "' is no full fingerprint (40 hex digits, as 'qmt keys list' shows)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QmtResult result = Keys(c.words);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.error);
    EXPECT_TRUE(result.out.empty());
  }
  ASSERT_EQ(Keys({"list"}).status, 0);
  // The keyring directory exists by now although no import succeeded. The key file is a good one,
  // so the opened mode alone must cause the refusal.
  ASSERT_EQ(chmod(keyring.c_str(), 0755), 0);
  const QmtResult result = Keys({"import", keyFile});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "qmt keys: " + keyFile + ": the keyring " + keyring +
                            " has mode 0755: group or others may use it; it must be 0700 "
                            "(chmod 700 " +
                            keyring + ")\n");
}

}  // namespace
