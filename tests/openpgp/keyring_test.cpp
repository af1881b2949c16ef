/*
 * Drives a Keyring with keys and signatures that a TestSigner makes, the tool's keyring lying
 * below a temporary directory. The signer exports a key or revocation to a file, its text goes
 * through Import, and signatures over small data files go through Verify. The fixture's helpers
 * open a new Keyring on the same folder for each call, so state passes between steps through the
 * disk. A key has to be imported before its signatures can count as good, and a revocation follows
 * its key.
 */
#include "openpgp/keyring.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_signer.h"

namespace {

using openpgp::KeyInfo;
using openpgp::Keyring;
using openpgp::SignatureCheck;
using openpgp::Verdict;
using testsigner::TestSigner;

// The signer holds keys apart from the folder under test, so a key made by the signer but not
// passed to ImportFile is unknown to the tool.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer.Ready());
    // mkdtemp fills in the X's in place, so this has to be a writable array, and work is copied
    // from it afterwards.
    char pattern[] = "/tmp/qmt-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work = pattern;
    // Just the path is set. Keyring::Open is expected to create the folder, including the missing
    // parent "settings".
    folder = work + "/settings/firmware-keys";
  }
  void TearDown() override {
    // Nothing the tool did may leave an agent behind on its keyring.
    EXPECT_TRUE(testsigner::AgentsFor(folder).empty());
    testsigner::RunCommand("rm -rf '" + work + "'");
  }

  // A key of the publisher, imported into the tool's keyring.
  std::string Trusted(const std::string& userId, const std::string& madeAt = std::string()) {
    const std::string fingerprint = signer.MakeKey(userId, madeAt);
    // EXPECT, since ASSERT would need a function that returns void.
    EXPECT_FALSE(fingerprint.empty());
    ImportFile(fingerprint, false);
    return fingerprint;
  }
  // A failed ASSERT in here leaves this helper but not the test that called it.
  void ImportFile(const std::string& fingerprint, bool revocation) {
    SCOPED_TRACE(fingerprint + (revocation ? " revocation" : " key"));
    const std::string file = work + "/" + fingerprint + (revocation ? ".rev" : ".pub");
    ASSERT_TRUE(revocation ? signer.ExportRevocation(fingerprint, file)
                           : signer.ExportPublic(fingerprint, file));
    Keyring keyring(folder);
    std::vector<KeyInfo> imported;
    std::string error;
    ASSERT_TRUE(keyring.Import(testsigner::ReadText(file), imported, error)) << error;
    // A revocation is also reported as one imported entry, under the fingerprint of the key it
    // revokes.
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].fingerprint, fingerprint);
  }
  std::string Signature(const std::string& fingerprint, const std::string& data,
                        const std::string& madeAt = std::string(), const char* ext = ".sig") {
    // The running number keeps the files of one test apart: the first call writes data1 and
    // data1.sig, the second data2 and data2.sig.
    const std::string file = work + "/data" + std::to_string(++files);
    EXPECT_TRUE(testsigner::WriteText(file, data));
    EXPECT_TRUE(signer.Sign(fingerprint, file, file + ext, madeAt));
    return testsigner::ReadText(file + ext);
  }
  // Keyring::Verify returns true when it could reach a verdict, even a bad one; false means that
  // the check itself could not be done.
  SignatureCheck Verify(const std::string& signature, const std::string& data) {
    Keyring keyring(folder);
    SignatureCheck check;
    std::string error;
    EXPECT_TRUE(keyring.Verify(signature, data, check, error)) << error;
    return check;
  }

  TestSigner signer;
  std::string work;
  std::string folder;
  int files = 0;
};

TEST_F(KeyringTest, ImportListAndRemoveAKey) {
  const std::string fingerprint = Trusted("Plant Release Team <release@plant.example>");
  Keyring keyring(folder);
  std::vector<KeyInfo> keys;
  std::string error;
  ASSERT_TRUE(keyring.List(keys, error)) << error;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].fingerprint, fingerprint);
  EXPECT_EQ(keys[0].userId, "Plant Release Team <release@plant.example>");
  EXPECT_GT(keys[0].expires, 0);
  EXPECT_FALSE(keys[0].expired);
  EXPECT_FALSE(keys[0].revoked);

  // As a user copies it from the listing: grouped, any case.
  std::string typed = openpgp::GroupedFingerprint(fingerprint);
  // Remove has to undo both the spaces and the lower case before it can match the key.
  for (char& c : typed) c = static_cast<char>(std::tolower(c));
  KeyInfo removed;
  ASSERT_TRUE(keyring.Remove(typed, removed, error)) << error;
  EXPECT_EQ(removed.fingerprint, fingerprint);
  ASSERT_TRUE(keyring.List(keys, error)) << error;
  // The vector still held one key from the first listing, so List has to replace its content
  // rather than append.
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(keyring.Remove(fingerprint, removed, error));
  EXPECT_NE(error.find("holds no key"), std::string::npos) << error;
}

TEST_F(KeyringTest, RefusesWhatIsNoKeyOrNoFullFingerprint) {
  Keyring keyring(folder);
  std::vector<KeyInfo> imported;
  std::string error;
  EXPECT_FALSE(keyring.Import("just some text\n", imported, error));
  EXPECT_NE(error.find("no OpenPGP public key"), std::string::npos) << error;
  KeyInfo removed;
  // A short key id could name more than one key.
  EXPECT_FALSE(keyring.Remove("C5AF8DC5AB15CCCF", removed, error));
  // The 16 digits are the tail of a 40-digit fingerprint. The message is about their form, not
  // about a missing key, although this keyring is empty.
  EXPECT_NE(error.find("no full fingerprint"), std::string::npos) << error;
}

TEST_F(KeyringTest, EachKindOfSignatureGetsItsVerdict) {
  const std::string good = Trusted("Plant Release Team <release@plant.example>");
  // Made by the signer but never imported, which is what leads to UnknownKey below.
  const std::string stranger = signer.MakeKey("Somebody Else <else@elsewhere.example>");
  ASSERT_FALSE(stranger.empty());
  // Made far enough back that the key has run out by now. Its signature below is dated twelve
  // hours later, while the key was still valid, so the verdict rests on the key's expiry today.
  const std::string expired = Trusted("Old Team <old@plant.example>", "20200101T000000");
  const std::string revoked = Trusted("Lost Laptop <lost@plant.example>");
  // Signed before the revocation is imported: even a signature from the time when the key was
  // still accepted has to be refused afterwards.
  const std::string revokedSignature = Signature(revoked, "image");
  ImportFile(revoked, true);

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    Verdict verdict;
    std::string fingerprint;
    const char* reason;
  };
  // The row "other content" signs "other image" but checks "image": the key is found, so its
  // fingerprint is reported along with BadSignature.
  const Case cases[] = {
      {"good", Signature(good, "image"), "image", Verdict::Good, good, ""},
      {"armoured", Signature(good, "image", "", ".asc"), "image", Verdict::Good, good, ""},
      {"other content", Signature(good, "other image"), "image", Verdict::BadSignature, good,
       "does not match"},
      {"key not in the keyring", Signature(stranger, "image"), "image", Verdict::UnknownKey,
       stranger, "not in the tool's keyring"},
      {"expired key", Signature(expired, "image", "20200101T120000"), "image", Verdict::ExpiredKey,
       expired, "expired key: Old Team"},
      {"revoked key", revokedSignature, "image", Verdict::RevokedKey, revoked,
       "revoked key: Lost Laptop"},
      {"no signature at all", "image", "image", Verdict::NotASignature, "", "no OpenPGP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureCheck check = Verify(c.signature, c.data);
    EXPECT_EQ(check.verdict, c.verdict) << check.reason;
    EXPECT_EQ(check.fingerprint, c.fingerprint);
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
  }
  EXPECT_EQ(Verify(Signature(good, "image"), "image").userId,
            "Plant Release Team <release@plant.example>");
}

TEST_F(KeyringTest, AFolderOthersMayUseIsRefused) {
  Keyring keyring(folder);
  std::string error;
  ASSERT_TRUE(keyring.Open(error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_FALSE(keyring.Open(error));
  EXPECT_NE(error.find("has mode 0755"), std::string::npos) << error;
  EXPECT_NE(error.find("must be 0700"), std::string::npos) << error;
  SignatureCheck check;
  // With a proper folder, text that is no signature gives true and NotASignature; false here
  // therefore comes from the folder's mode, which Verify checks too.
  EXPECT_FALSE(keyring.Verify("sig", "image", check, error));
  std::vector<KeyInfo> keys;
  EXPECT_FALSE(keyring.List(keys, error));

  // A link may point anywhere; the keyring is the folder itself.
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  // The folder is back at 0700, so the link alone can be the ground for the refusal.
  const std::string link = work + "/linked-keys";
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  Keyring linked(link);
  EXPECT_FALSE(linked.Open(error));
  EXPECT_NE(error.find("is no folder"), std::string::npos) << error;
}

TEST_F(KeyringTest, ItsConfigurationIsTheToolsOwn) {
  Keyring keyring(folder);
  std::string error;
  // The first Open makes the folder, so that the foreign gpg.conf has a place to go; the second
  // has to replace that file.
  ASSERT_TRUE(keyring.Open(error)) << error;
  // Someone's option that would fetch unknown keys from a key server goes.
  ASSERT_TRUE(testsigner::WriteText(folder + "/gpg.conf", "auto-key-retrieve\n"));
  ASSERT_TRUE(keyring.Open(error)) << error;
  const std::string config = testsigner::ReadText(folder + "/gpg.conf");
  // The leading newline ties the match to the start of a line, so a line "no-auto-key-retrieve"
  // would not count as a hit.
  EXPECT_EQ(config.find("\nauto-key-retrieve"), std::string::npos);
  EXPECT_NE(config.find("no-autostart"), std::string::npos);
}

TEST(FingerprintText, GroupsAndNormalForm) {
  EXPECT_EQ(openpgp::GroupedFingerprint("5DD32AD79E7DB288"), "5DD3 2AD7 9E7D B288");
  // Spaces go, also the double one in the middle, and letters turn upper case. The next two inputs
  // give empty text: one has 16 digits instead of 40, the other ends in G, which is no hex digit.
  EXPECT_EQ(openpgp::NormalFingerprint("5dd3 2ad7 9e7d b288 c793  0b5b c5af 8dc5 ab15 cccf"),
            "5DD32AD79E7DB288C7930B5BC5AF8DC5AB15CCCF");
  EXPECT_EQ(openpgp::NormalFingerprint("5DD32AD79E7DB288"), "");
  EXPECT_EQ(openpgp::NormalFingerprint("5DD32AD79E7DB288C7930B5BC5AF8DC5AB15CCCG"), "");
}

TEST(TestSignerAgent, EndsWithTheSigner) {
  // Kept outside the block, because the signer is gone when its home is looked up.
  std::string home;
  {
    TestSigner signer;
    ASSERT_TRUE(signer.Ready());
    home = signer.Home();
    // Making a key needs the agent, so there is one that has to end.
    ASSERT_FALSE(signer.MakeKey("Agent Check <agent@plant.example>").empty());
  }
  EXPECT_TRUE(testsigner::AgentsFor(home).empty());
}

}  // namespace
