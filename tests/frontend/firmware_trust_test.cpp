/*
 * Exercises how a firmware image is accepted or refused from the sums and OpenPGP signatures
 * beside it. The checksum tests hand text straight to the parser, the lookup and the normaliser,
 * while the fixture tests write real files into a fresh folder and run the whole decision through
 * Check(). The signed tests add a publisher whose team key goes into the keyring that Check()
 * names. A signature covers the content present when it is made, so files are written before they
 * are signed.
 */
#include "frontend/firmware_trust.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontend/json_writer.h"
#include "openpgp/keyring.h"
#include "tests/support/test_signer.h"

namespace {

constexpr const char* kName = "firmware1_3_0_12.qn";
constexpr const char* kImage = "QN image bytes, as the release team built them\n";
// Has the 64 hex digits of a real sum, so it leads to a mismatch and not to a complaint about its
// form.
constexpr const char* kOtherSum =
    "1111111111111111111111111111111111111111111111111111111111111111";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives each test its own folder with the unsigned image in it, so files left by one test cannot
// change the verdict in another.
class FirmwareTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt-trust-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern must be a writable array, not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/" + kName;
    sha = testsigner::Sha256Hex(kImage);
    ASSERT_TRUE(testsigner::WriteText(path, kImage));
    // Only the path is set and nothing is created at it, so the tests of this base class run
    // before any key was imported.
    keyring = folder + "/settings/firmware-keys";
  }
  void TearDown() override {
    // Asked before the folder is removed; a test that leaves an agent for this keyring fails here.
    EXPECT_TRUE(testsigner::AgentsFor(keyring).empty());
    testsigner::RunCommand("rm -rf '" + folder + "'");
  }

  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testsigner::WriteText(folder + "/" + name, text));
  }
  // An empty given stands for no typed sum: givenSource is set all the same, and rows without a
  // typed sum expect it not to be reported.
  FirmwareTrust Check(const std::string& given = std::string(), bool require = false) {
    FirmwareTrustInput input;
    input.path = path;
    input.bytes = kImage;
    input.sha256 = sha;
    input.policy.givenSha256 = given;
    input.policy.givenSource = "--sha256";
    input.policy.requireSignature = require;
    input.policy.keyringFolder = keyring;
    return CheckFirmwareTrust(input);
  }

  std::string folder;
  std::string path;
  std::string sha;
  std::string keyring;
};

// Ten lines go in and five come out, in order. The comment, the single-space line, the SHA1 line,
// the 63-digit sum and the line with the unknown escape \e are dropped without an error.
TEST(ChecksumList, ReadsBothFormsAndSkipsOtherLines) {
  const std::string hex(64, 'a');
  // A leading backslash marks a name with escapes: the listed back\\slash\nline.qn becomes a name
  // with one backslash and a real line feed.
  const std::string text = hex + "  plain.qn\n" + Upper(std::string(64, 'b')) + " *binary.qn\r\n" +
                           "SHA256 (tagged.qn) = " + std::string(64, 'c') + "\n" + "\\" + hex +
                           "  back\\\\slash\\nline.qn\n" + "# a comment\n" + hex +
                           " one-space-only.qn\n" + "SHA1 (old.qn) = " + std::string(40, 'd') +
                           "\n" + std::string(63, 'e') + "  short.qn\n" + "\\" + hex +
                           "  bad\\escape.qn\n" + hex + "  last-without-line-end.qn";
  const std::vector<ChecksumEntry> entries = ParseChecksumList(text);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"plain.qn", hex},
      {"binary.qn", std::string(64, 'b')},
      {"tagged.qn", std::string(64, 'c')},
      {"back\\slash\nline.qn", hex},
      {"last-without-line-end.qn", hex},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].sha256, expected[i].second);
  }
}

// A listed name counts if it equals the file's name, with or without one leading "./". The other
// spellings give NotListed and not Differs, so a sum for another file cannot refuse this one.
TEST(ChecksumList, FindsTheSumListedForTheFileByItsOwnNameOnly) {
  const std::string sha(64, 'a');
  const std::string other(64, 'b');
  const std::string name = kName;
  struct Case {
    const char* name;
    std::string list;
    SumListing listing;
    std::string sum;
  };
  // One wrong sum outweighs a right one before it: after a matching line, the b's and then the c's
  // give Differs with the b's, the first that disagree. The NUL is built with std::string(1, '\0')
  // because a literal would end there.
  const Case cases[] = {
      {"by its name", sha + "  " + name + "\n", SumListing::Matches, sha},
      {"made in the folder", sha + " *./" + name + "\n", SumListing::Matches, sha},
      {"the same sum twice", sha + "  " + name + "\nSHA256 (./" + name + ") = " + sha + "\n",
       SumListing::Matches, sha},
      {"another sum", other + "  " + name + "\n", SumListing::Differs, other},
      {"the first other sum is named",
       sha + "  " + name + "\n" + other + "  ./" + name + "\n" + std::string(64, 'c') + "  " +
           name + "\n",
       SumListing::Differs, other},
      {"the folder above", other + "  ../" + name + "\n", SumListing::NotListed, ""},
      {"a subfolder", other + "  old/" + name + "\n", SumListing::NotListed, ""},
      {"a doubled slash", other + "  .//" + name + "\n", SumListing::NotListed, ""},
      {"a dot without a slash", other + "  ." + name + "\n", SumListing::NotListed, ""},
      {"a space after the name", other + "  " + name + " \n", SumListing::NotListed, ""},
      {"another case", other + "  " + Upper(name) + "\n", SumListing::NotListed, ""},
      {"a NUL after the name", other + "  " + name + std::string(1, '\0') + "\n",
       SumListing::NotListed, ""},
      {"other files only", other + "  firmware1_3_0_11.qn\n", SumListing::NotListed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListedSum found = FindListedSum(c.list, name, sha);
    EXPECT_EQ(found.listing, c.listing);
    EXPECT_EQ(found.sha256, c.sum);
  }
}

// Space is dropped at the ends and in the middle, so a sum typed in two halves still counts. What
// remains must be 64 hex digits: 63 digits, or 63 and a g, give the empty string.
TEST(ChecksumList, TypedSumsAreNormalised) {
  const std::string hex(64, 'f');
  EXPECT_EQ(NormalSha256(" " + Upper(hex) + "\n"), hex);
  EXPECT_EQ(NormalSha256(hex.substr(0, 32) + " " + hex.substr(32)), hex);
  EXPECT_EQ(NormalSha256(hex.substr(1)), "");
  EXPECT_EQ(NormalSha256(hex.substr(1) + "g"), "");
}

// A file without a matching sum is still accepted as long as no source contradicts it, so
// acceptance alone does not show that a sum was found; the expected source does.
TEST_F(FirmwareTrustTest, EachPublishedSumThatListsTheFileMustMatch) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string given;
    bool accepted;
    // Sources that confirmed the sum, in the order typed sum, FILE.sha256, SHA256SUMS; empty on a
    // refusal, even if one of them matched.
    std::string source;
    std::string said;  // in the refusal, else in the line
  };
  const std::string line = sha + "  " + kName + "\n";
  const std::string other = std::string(kOtherSum) + "  firmware1_3_0_11.qn\n";
  const std::string sumFile = std::string(kName) + ".sha256";
  const Case cases[] = {
      {"nothing beside it", {}, "", true, "", "no published sum beside it"},
      {"SHA256SUMS, text form", {{"SHA256SUMS", other + line}}, "", true, "SHA256SUMS", ""},
      {"SHA256SUMS, binary marker",
       {{"SHA256SUMS", Upper(sha) + " *" + kName + "\n"}},
       "",
       true,
       "SHA256SUMS",
       ""},
      {"SHA256SUMS, BSD form",
       {{"SHA256SUMS", "SHA256 (" + std::string(kName) + ") = " + sha + "\n"}},
       "",
       true,
       "SHA256SUMS",
       ""},
      {"SHA256SUMS made in the folder",
       {{"SHA256SUMS", sha + "  ./" + kName + "\n"}},
       "",
       true,
       "SHA256SUMS",
       ""},
      {"SHA256SUMS, text form, other sum",
       {{"SHA256SUMS", std::string(kOtherSum) + "  " + kName + "\n"}},
       "",
       false,
       "",
       "the file's SHA-256 is " + sha + ", but SHA256SUMS gives " + kOtherSum},
      {"SHA256SUMS, BSD form, other sum",
       {{"SHA256SUMS", "SHA256 (" + std::string(kName) + ") = " + kOtherSum + "\n"}},
       "",
       false,
       "",
       "but SHA256SUMS gives " + std::string(kOtherSum)},
      {"SHA256SUMS lists it twice, once wrong",
       {{"SHA256SUMS", line + kOtherSum + " *" + kName + "\n"}},
       "",
       false,
       "",
       "but SHA256SUMS gives"},
      {"SHA256SUMS does not list it",
       {{"SHA256SUMS", other}},
       "",
       true,
       "",
       std::string("SHA256SUMS does not list ") + kName},
      {"a file in a subfolder is another file",
       {{"SHA256SUMS", sha + "  old/" + kName + "\n"}},
       "",
       true,
       "",
       "does not list"},
      {"FILE.sha256 as sha256sum writes it", {{sumFile, line}}, "", true, sumFile, ""},
      {"FILE.sha256 with the bare sum", {{sumFile, Upper(sha) + "\n"}}, "", true, sumFile, ""},
      {"FILE.sha256, other sum",
       {{sumFile, std::string(kOtherSum) + "\n"}},
       "",
       false,
       "",
       "but " + sumFile + " gives " + kOtherSum},
      {"--sha256 right", {}, Upper(sha), true, "--sha256", ""},
      {"--sha256 wrong",
       {},
       kOtherSum,
       false,
       "",
       "the file's SHA-256 is " + sha + ", but --sha256 gives " + kOtherSum},
      {"--sha256 no sum", {}, "3f2a", false, "", "--sha256 '3f2a' is no SHA-256 (64 hex digits)"},
      {"every source",
       {{sumFile, line}, {"SHA256SUMS", line}},
       sha,
       true,
       "--sha256, " + sumFile + " and SHA256SUMS",
       ""},
      {"a good sum does not hide a wrong one",
       {{sumFile, line}, {"SHA256SUMS", other + kOtherSum + "  " + kName}},
       "",
       false,
       "",
       "but SHA256SUMS gives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files) Put(name, text);
    const FirmwareTrust trust = Check(c.given);
    EXPECT_EQ(trust.accepted, c.accepted) << trust.refusal;
    EXPECT_EQ(trust.sha256, sha);
    EXPECT_EQ(trust.ChecksumSource(), c.source);
    EXPECT_FALSE(trust.isSigned);
    const std::string text = FirmwareTrustText(trust, false);
    if (c.accepted) {
      EXPECT_TRUE(trust.refusal.empty());
      // An empty said is found in any text, so those rows rest on the source check below.
      EXPECT_TRUE(Has(text, c.said)) << text;
      EXPECT_TRUE(Has(text, kNotSignedText)) << text;
      if (!c.source.empty()) {
        EXPECT_TRUE(Has(text, ", matches " + c.source)) << text;
      }
    } else {
      EXPECT_TRUE(Has(trust.refusal, c.said)) << trust.refusal;
      EXPECT_EQ(text, "Refused: " + trust.refusal + " (SHA-256 " + sha + ")");
    }
    // Leaves just the image for the next row, whose verdict a leftover sum file could change.
    for (const auto& [name, text] : c.files) std::remove((folder + "/" + name).c_str());
  }
}

// Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
// plain open would hang the test. The list must lead to a refusal, not count as absent.
TEST_F(FirmwareTrustTest, ASumListThatIsNoFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((folder + "/SHA256SUMS").c_str(), 0600), 0);
  const FirmwareTrust trust = Check();
  EXPECT_FALSE(trust.accepted);
  EXPECT_TRUE(Has(trust.refusal, "SHA256SUMS")) << trust.refusal;
}

// Adds a team key whose signatures are accepted; team holds its fingerprint. The doubtful keys are
// made only by the test that needs them.
class SignedFirmwareTest : public FirmwareTrustTest {
 protected:
  void SetUp() override {
    // Must come first, because it sets folder and keyring, which the publisher and its import
    // callback use.
    FirmwareTrustTest::SetUp();
    // The keys go into the keyring as the window and qmt import them.
    publisher = std::make_unique<testsigner::Publisher>(
        folder, [this](const std::string& file, std::string& error) {
          // Opened on the test's own path, so the keys land in the folder that TearDown removes; a
          // failure travels back through the result and error.
          openpgp::Keyring ring(keyring);
          std::vector<openpgp::KeyInfo> imported;
          return ring.Import(testsigner::ReadText(file), imported, error);
        });
    std::string error;
    ASSERT_TRUE(publisher->MakeTeamKey(error)) << error;
    team = publisher->team;
  }
  // Signs what is now at name into name + extension.
  void SignBeside(const std::string& fingerprint, const std::string& name, const char* extension) {
    ASSERT_TRUE(publisher->SignBeside(fingerprint, name, extension));
  }

  std::unique_ptr<testsigner::Publisher> publisher;
  std::string team;
};

TEST_F(SignedFirmwareTest, AGoodSignatureBesideTheFileNamesItsSigner) {
  SignBeside(team, kName, ".sig");
  const FirmwareTrust trust = Check();
  ASSERT_TRUE(trust.accepted) << trust.refusal;
  EXPECT_TRUE(trust.isSigned);
  EXPECT_EQ(trust.signerFingerprint, team);
  EXPECT_EQ(trust.signerUserId, "Plant Release Team <release@plant.example>");
  EXPECT_EQ(trust.signatureFile, std::string(kName) + ".sig");
  EXPECT_EQ(FirmwareTrustText(trust, false),
            "SHA-256 " + sha + ", no published sum beside it, signed by Plant Release Team " +
                "<release@plant.example> (" + openpgp::GroupedFingerprint(team) + ")");
  // The short form keeps the first four and last four of the sum's 64 digits, substr(60) being the
  // tail, and the fingerprint's first eight. The bytes E2 80 A6 are the UTF-8 ellipsis.
  EXPECT_EQ(FirmwareTrustText(trust, true),
            "SHA-256 " + sha.substr(0, 4) + "\xE2\x80\xA6" + sha.substr(60) +
                ", no published sum beside it, signed by Plant Release Team "
                "<release@plant.example> (" +
                openpgp::GroupedFingerprint(team.substr(0, 8)) + " \xE2\x80\xA6)");
}

// The signature covers the list and the list covers the image by its sum, so the image counts as
// signed without a signature of its own, even when one is required.
TEST_F(SignedFirmwareTest, ASignedSumListThatListsTheFileSignsIt) {
  Put("SHA256SUMS", sha + "  " + kName + "\n");
  SignBeside(team, "SHA256SUMS", ".asc");
  FirmwareTrust trust = Check("", true);
  ASSERT_TRUE(trust.accepted) << trust.refusal;
  EXPECT_TRUE(trust.isSigned);
  EXPECT_EQ(trust.signatureFile, "SHA256SUMS.asc");
  EXPECT_EQ(trust.ChecksumSource(), "SHA256SUMS");
  EXPECT_TRUE(Has(FirmwareTrustText(trust, false), "matches SHA256SUMS, signed by Plant"));

  // The same signature over a list without the file vouches for nothing.
  Put("SHA256SUMS", std::string(kOtherSum) + "  firmware1_3_0_11.qn\n");
  // Signed anew because the list changed: the old signature would no longer match, and the file
  // would be refused for that instead of being accepted as unsigned.
  SignBeside(team, "SHA256SUMS", ".asc");
  trust = Check();
  ASSERT_TRUE(trust.accepted) << trust.refusal;
  EXPECT_FALSE(trust.isSigned);
  EXPECT_TRUE(Has(FirmwareTrustText(trust, false), kNotSignedText));
  trust = Check("", true);
  EXPECT_FALSE(trust.accepted);
}

// A doubtful signature is worse than none: under this same policy a file without a signature is
// accepted, but each of these rows is refused.
TEST_F(SignedFirmwareTest, EveryDoubtfulSignatureRefusesTheFile) {
  std::string error;
  ASSERT_TRUE(publisher->MakeDoubtfulKeys(error)) << error;
  const std::string& stranger = publisher->stranger;
  const std::string& old = publisher->expired;
  const std::string& lost = publisher->revoked;
  Put("other.qn", "another image");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"a key not in the tool's keyring", [&] { SignBeside(stranger, kName, ".sig"); },
       std::string(kName) + ".sig: signed by a key that is not in the tool's keyring (" +
           openpgp::GroupedFingerprint(stranger) + ")"},
      {"an expired key", [&] { SignBeside(old, kName, ".gpg"); },
       std::string(kName) + ".gpg: signed by an expired key: Old Team <old@plant.example> (" +
           openpgp::GroupedFingerprint(old) + ")"},
      {"a revoked key", [&] { SignBeside(lost, kName, ".asc"); },
       std::string(kName) + ".asc: signed by a revoked key: Lost Laptop"},
      {"a signature of other content",
       [&] {
         // Signs other content with the team key and moves the signature beside the image, so the
         // signer is known and only the content is wrong.
         SignBeside(team, "other.qn", ".sig");
         std::rename((folder + "/other.qn.sig").c_str(), (path + ".sig").c_str());
       },
       std::string(kName) + ".sig: the signature does not match: the file is not what Plant "
                            "Release Team <release@plant.example>"},
      {"a bad one beside a good one",
       [&] {
         // The .sig alone would be accepted, so the refusal must come from the .asc; checking
         // cannot stop at the first good signature.
         SignBeside(team, kName, ".sig");
         SignBeside(stranger, kName, ".asc");
       },
       std::string(kName) + ".asc: signed by a key that is not in the tool's keyring"},
      {"a bad signature over SHA256SUMS",
       [&] {
         Put("SHA256SUMS", sha + "  " + kName + "\n");
         SignBeside(stranger, "SHA256SUMS", ".sig");
       },
       "SHA256SUMS.sig: signed by a key that is not in the tool's keyring"},
      {"no signature in the file", [&] { Put(std::string(kName) + ".sig", "not a signature"); },
       std::string(kName) + ".sig: holds no OpenPGP signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are made here and not while the table is built, or the signatures of all rows
    // would lie beside the image at once.
    c.make();
    const FirmwareTrust trust = Check();
    EXPECT_FALSE(trust.accepted);
    EXPECT_FALSE(trust.isSigned);
    EXPECT_TRUE(Has(trust.refusal, c.refusal)) << trust.refusal;
    // Clears every name a row may have used; removing one that is not there fails without effect.
    for (const char* name : {".sig", ".asc", ".gpg"}) std::remove((path + name).c_str());
    std::remove((folder + "/SHA256SUMS").c_str());
    std::remove((folder + "/SHA256SUMS.sig").c_str());
  }
}

TEST_F(SignedFirmwareTest, RequiredSignaturesRefuseAnUnsignedFile) {
  FirmwareTrust trust = Check("", true);
  EXPECT_FALSE(trust.accepted);
  EXPECT_EQ(trust.refusal,
            "not signed by a key of the tool's keyring, and a signature is required");
  SignBeside(team, kName, ".sig");
  trust = Check("", true);
  EXPECT_TRUE(trust.accepted) << trust.refusal;
  EXPECT_TRUE(trust.isSigned);
}

TEST_F(SignedFirmwareTest, AKeyringOthersMayUseIsRefused) {
  SignBeside(team, kName, ".sig");
  // Mode 0775 lets the group write to the folder. The signature is good and its key is imported,
  // so the mode alone causes the refusal.
  ASSERT_EQ(chmod(keyring.c_str(), 0775), 0);
  const FirmwareTrust trust = Check();
  EXPECT_FALSE(trust.accepted);
  EXPECT_TRUE(Has(trust.refusal, "the keyring " + keyring + " has mode 0775")) << trust.refusal;
}

TEST_F(SignedFirmwareTest, TheReportNamesSumSourceAndSigner) {
  Put("SHA256SUMS", sha + "  " + kName + "\n");
  SignBeside(team, kName, ".sig");
  const FirmwareTrust trust = Check();
  CJsonWriter json;
  // WriteFirmwareTrust adds its fields to an object that is already open, so the caller begins and
  // ends it.
  json.BeginObject();
  WriteFirmwareTrust(json, trust);
  json.EndObject();
  EXPECT_EQ(json.Text(),
            "{\"checksumSource\":\"SHA256SUMS\",\"signedBy\":{\"fingerprint\":\"" + team +
                "\",\"userId\":\"Plant Release Team <release@plant.example>\","
                "\"signatureFile\":\"" +
                kName + ".sig\"},\"firmwareCheck\":\"" + FirmwareTrustText(trust, false) + "\"}");
  // Both must go, so that the second Check() sees the image alone and has neither a sum source nor
  // a signer to report.
  std::remove((path + ".sig").c_str());
  std::remove((folder + "/SHA256SUMS").c_str());
  CJsonWriter unsigned_;
  unsigned_.BeginObject();
  WriteFirmwareTrust(unsigned_, Check());
  unsigned_.EndObject();
  // A missing sum source or signer is written as null, so a reader finds the same keys in both
  // reports.
  EXPECT_EQ(unsigned_.Text(),
            "{\"checksumSource\":null,\"signedBy\":null,\"firmwareCheck\":"
            "\"SHA-256 " +
                sha + ", no published sum beside it, " + kNotSignedText + "\"}");
}

}  // namespace
