// qmt update against published sums and signatures, as a release team
// publishes them: every refusal comes before the search (the plant heard
// nothing) with status 2 and its reason; an accepted file says on standard
// error, in the dry run and in the report what vouches for it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "openpgp/keyring.h"
#include "tests/cli/case_name.h"
#include "tests/cli/qmt_process.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "tests/support/test_signer.h"

namespace {

// The simulator takes the time scale as a number, and qmt gets it as text in its environment
// through TimeScaleEntry. Change both together, or the two no longer run on the same scale.
constexpr double kScale = 0.02;
constexpr char kScaleText[] = "0.02";
// Written both into the simulated device and into settings.ini, so a campaign that gets past the
// firmware check can log in.
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr char kName[] = "firmware2_0_0_0.qn";
constexpr const char* kTeam = testsigner::kTeamUserId;
// A sum the image does not have. It serves as the wrong sum for this file and, in other cases, as
// the sum of a different release's file.
constexpr char kOtherSum[] = "1111111111111111111111111111111111111111111111111111111111111111";

uint32_t Plant(uint32_t n) {
  return sim::PlantAddress(0, n);
}

// Public: the case tables make what they publish through it.
class FirmwareTrustCli : public testing::Test {
 public:
  // The order matters: the settings directory exists before the publisher is made, because its
  // callback runs qmt with dir_ as the configuration home. The keyring is only a path here;
  // importing the team key is what fills it.
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    char dir[] = "/tmp/qmt-cli-trust-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    settings_ = dir_ + "/quintor-maintenance-tool";
    keyring_ = settings_ + "/firmware-keys";
    ASSERT_EQ(mkdir(settings_.c_str(), 0700), 0);
    WriteSettings("");
    // Update passes this file with --password-file. It is a different password from
    // kAdminPassword, which reaches qmt through settings.ini.
    ASSERT_TRUE(testsigner::WriteText(dir_ + "/password", "KRW60718\n"));
    chmod((dir_ + "/password").c_str(), 0600);
    ASSERT_EQ(mkdir((dir_ + "/fw").c_str(), 0700), 0);
    image_ = "QN image of release 2.0.0.0\n" + std::string(3000, 'q');
    firmware_ = dir_ + "/fw/" + kName;
    ASSERT_TRUE(testsigner::WriteText(firmware_, image_));
    // Taken over the same string that was written to the file, so the expected texts do not depend
    // on a sum computed by qmt.
    sha_ = testsigner::Sha256Hex(image_);
    // The tool learns of a key the way a user hands it one.
    publisher_ = std::make_unique<testsigner::Publisher>(
        dir_ + "/fw", [this](const std::string& file, std::string& error) {
          // Importing under dir_ puts the key into the keyring that Update uses later. When qmt
          // refuses the key, its standard error becomes the publisher's error text.
          clitest::QmtResult result = clitest::RunQmt({"keys", "import", file}, dir_);
          error = result.err;
          return result.status == 0;
        });
    std::string error;
    ASSERT_TRUE(publisher_->MakeTeamKey(error)) << error;
    team_ = publisher_->team;
    sim::DeviceConfig device;
    device.address = Plant(0);
    device.hardwareType = 12;
    device.serialNumber = "100";
    device.hostName = "hall-a";
    device.adminPassword = kAdminPassword;
    device.firmwareRelease = "1.0.0.0";
    device.restartSilentMs = 2000;
    simulator_ = std::make_unique<sim::Simulator>();
    ASSERT_TRUE(simulator_->Start({device}, kScale));
  }
  // SetUp can stop before the paths are set, hence the checks for empty. The simulator and the
  // publisher go first, since the publisher works inside the directory that is removed last. No
  // agent may still be running for the keyring once the qmt calls are over.
  void TearDown() override {
    simulator_.reset();
    publisher_.reset();
    if (!keyring_.empty()) {
      EXPECT_TRUE(testsigner::AgentsFor(keyring_).empty());
    }
    if (!dir_.empty()) testsigner::RunCommand("rm -rf '" + dir_ + "'");
  }

  // The added text follows the [Device] lines, so it has to open its own section, as
  // "[Firmware]\nRequireSignature=1\n" does.
  void WriteSettings(const std::string& more) {
    ASSERT_TRUE(testsigner::WriteText(
        settings_ + "/settings.ini",
        std::string("[Device]\n") + "DeviceAdminPassword = " + kAdminPassword + "\n" + more));
    chmod((settings_ + "/settings.ini").c_str(), 0600);
  }
  // A failed ASSERT leaves only this helper, not the test that called it. That is why the tests
  // run a case's publication inside ASSERT_NO_FATAL_FAILURE.
  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(publisher_->Put(name, text));
  }
  // The signature covers the named file as it is at this moment and lands beside it under name
  // plus extension, so the file must be put there first.
  void SignBeside(const std::string& fingerprint, const std::string& name, const char* extension) {
    ASSERT_TRUE(publisher_->SignBeside(fingerprint, name, extension));
  }
  // Call this before signing with the stranger, expired or revoked key: it is what gives the
  // publisher those fingerprints.
  void MakeDoubtfulKeys() {
    std::string error;
    ASSERT_TRUE(publisher_->MakeDoubtfulKeys(error)) << error;
  }
  std::string Grouped(const std::string& fingerprint) {
    return openpgp::GroupedFingerprint(fingerprint);
  }
  // The texts of a case with {SHA} for the file's SHA-256, {KEYRING} for the
  // tool's keyring, {SIGNER} for the team as qmt names it and {STRANGER},
  // {EXPIRED} and {REVOKED} for the doubtful keys' fingerprints, grouped.
  std::string Expand(std::string text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{SHA}", sha_},
        {"{KEYRING}", keyring_},
        {"{SIGNER}", std::string(kTeam) + " (" + openpgp::GroupedFingerprint(team_) + ")"},
        {"{STRANGER}", openpgp::GroupedFingerprint(publisher_->stranger)},
        {"{EXPIRED}", openpgp::GroupedFingerprint(publisher_->expired)},
        {"{REVOKED}", openpgp::GroupedFingerprint(publisher_->revoked)}};
    for (const auto& [name, value] : names) {
      // The search resumes where the value was inserted, so a name that occurs twice, as {KEYRING}
      // does in one refusal, is replaced both times. No value may contain its own placeholder, or
      // this loop would not end.
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
        text.replace(at, name.size(), value);
    }
    return text;
  }
  std::vector<std::string> Expand(std::vector<std::string> texts) const {
    for (std::string& text : texts) text = Expand(text);
    return texts;
  }
  // Runs a whole qmt update on the fixture's image for all devices, with the case's options added
  // before --all. The 60000 ms limit is real time and does not shrink with the time scale.
  clitest::QmtResult Update(std::vector<std::string> more) {
    std::vector<std::string> args = {"update", "--firmware", firmware_, "--password-file",
                                     dir_ + "/password"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--all");
    return clitest::RunQmt(args, dir_, "", 60000, {clitest::TimeScaleEntry(kScaleText)});
  }
  // The plant heard nothing: no search, no probe, no login, no transfer.
  void ExpectUntouched() {
    sim::DeviceReport device = simulator_->Query(Plant(0));
    EXPECT_EQ(device.multicastRequests, 0u) << "the search ran";
    EXPECT_EQ(device.unicastRequests, 0u);
    // Refused logins count too: even an attempt with a wrong password would mean that qmt had gone
    // to the device.
    EXPECT_EQ(device.logins + device.refusedLogins, 0u);
    EXPECT_EQ(device.byteCount, 0u);
    EXPECT_TRUE(device.measurementRunning);
  }
  // Evaluates a Python expression with the document as d and returns what print writes:
  // comma-separated values come out with blanks between them, null as None, and a newline ends the
  // text. The expected strings are built to match that.
  std::string Field(const std::string& json, const std::string& expr) {
    const std::string path = dir_ + "/doc.json";
    const std::string script = dir_ + "/doc.py";
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before Python opens them.
    std::ofstream(path) << json;
    std::ofstream(script) << "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" << expr
                          << ")\n";
    std::string out;
    testsigner::RunCommand("python3 " + script + " " + path, &out);
    return out;
  }

  std::unique_ptr<testsigner::Publisher> publisher_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::string dir_;
  std::string settings_;
  std::string keyring_;
  std::string firmware_;
  std::string image_;
  std::string sha_;
  std::string team_;
};

// What a case puts beside the file, into the keyring or into the settings.
using Publication = void (*)(FirmwareTrustCli& t);

// A publication qmt refuses, and the reason after "FILE refused: ".
struct RefusalCase {
  // Goes to CaseName for the test's name, where gtest accepts only letters, digits and underscores
  // and no duplicates within the suite.
  const char* name;
  // Null when the case publishes nothing. It is a plain function pointer, so the lambdas in the
  // tables cannot capture and reach everything through the fixture they are given.
  Publication make;
  std::vector<std::string> args;
  std::string refusal;
};

// WithParamInterface rather than TestWithParam, because the fixture already derives from
// testing::Test and a second such base would be ambiguous.
class FirmwareRefusalTest : public FirmwareTrustCli,
                            public testing::WithParamInterface<RefusalCase> {};

// Publishes once, then runs the dry run and the real campaign on the same files. Standard error is
// compared whole, so the refusal must be the only thing qmt writes; the plant is checked once,
// after both runs.
TEST_P(FirmwareRefusalTest, ComesBeforeTheSearchWithItsReason) {
  const RefusalCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_NO_FATAL_FAILURE(c.make(*this));
  }
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "campaign");
    std::vector<std::string> args = Expand(c.args);
    if (dryRun) args.push_back("--dry-run");
    const clitest::QmtResult result = Update(args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err,
              std::string("qmt update: ") + kName + " refused: " + Expand(c.refusal) + "\n");
    EXPECT_EQ(result.out, "");
  }
  ExpectUntouched();
}

// The tables below use these strings while they are initialised, so they must stay defined above
// them in this file. The case that uses this name puts only the bare sum in the file, without a
// file name or newline.
const std::string kSumFile = std::string(kName) + ".sha256";
const std::string kRequired =
    "not signed by a key of the tool's keyring, and a signature is required";

const RefusalCase kRefusals[] = {
    {"ShaOptionWrong",
     nullptr,
     {"--sha256", kOtherSum},
     std::string("the file's SHA-256 is {SHA}, but --sha256 gives ") + kOtherSum},
    {"SumsTextFormOtherSum",
     [](FirmwareTrustCli& t) { t.Put("SHA256SUMS", std::string(kOtherSum) + " *" + kName + "\n"); },
     {},
     std::string("the file's SHA-256 is {SHA}, but SHA256SUMS gives ") + kOtherSum},
    {"SumsBsdFormOtherSum",
     [](FirmwareTrustCli& t) {
       // The BSD form puts the name in parentheses before the sum, while the text form of the case
       // above has the sum first and marks the name with an asterisk.
       t.Put("SHA256SUMS", std::string("SHA256 (") + kName + ") = " + kOtherSum + "\n");
     },
     {},
     std::string("the file's SHA-256 is {SHA}, but SHA256SUMS gives ") + kOtherSum},
    {"SumFileOtherSum",
     [](FirmwareTrustCli& t) { t.Put(kSumFile, kOtherSum); },
     {},
     "the file's SHA-256 is {SHA}, but " + kSumFile + " gives " + kOtherSum},
    {"KeyNotInTheKeyring",
     [](FirmwareTrustCli& t) {
       ASSERT_NO_FATAL_FAILURE(t.MakeDoubtfulKeys());
       // The three doubtful keys sign with .sig, .asc and .gpg in turn, so the cases also cover
       // each of these extensions.
       t.SignBeside(t.publisher_->stranger, kName, ".sig");
     },
     {},
     std::string(kName) + ".sig: signed by a key that is not in the tool's keyring ({STRANGER})"},
    {"ExpiredKey",
     [](FirmwareTrustCli& t) {
       ASSERT_NO_FATAL_FAILURE(t.MakeDoubtfulKeys());
       t.SignBeside(t.publisher_->expired, kName, ".asc");
     },
     {},
     std::string(kName) +
         ".asc: signed by an expired key: Old Team <old@plant.example> ({EXPIRED})"},
    {"RevokedKey",
     [](FirmwareTrustCli& t) {
       ASSERT_NO_FATAL_FAILURE(t.MakeDoubtfulKeys());
       t.SignBeside(t.publisher_->revoked, kName, ".gpg");
     },
     {},
     std::string(kName) +
         ".gpg: signed by a revoked key: Lost Laptop <lost@plant.example> ({REVOKED})"},
    {"SignatureOfOtherContent",
     [](FirmwareTrustCli& t) {
       // The team really signs other.qn, and the renaming then puts that signature beside the
       // firmware. The key is therefore good and only the content differs, which separates this
       // case from the doubtful keys.
       t.Put("other.qn", "another image");
       t.SignBeside(t.team_, "other.qn", ".sig");
       std::rename((t.dir_ + "/fw/other.qn.sig").c_str(), (t.firmware_ + ".sig").c_str());
     },
     {},
     std::string(kName) +
         ".sig: the signature does not match: the file is not what {SIGNER} signed"},
    {"RequireSignatureUnsigned", nullptr, {"--require-signature"}, kRequired},
    {"RequireSignatureSettingUnsigned",
     [](FirmwareTrustCli& t) { t.WriteSettings("[Firmware]\nRequireSignature=1\n"); },
     {},
     kRequired},
    {"KeyringOthersMayUse",
     [](FirmwareTrustCli& t) {
       // The same signature is accepted in the GoodSignature case below, so the mode of the
       // keyring alone causes this refusal.
       t.SignBeside(t.team_, kName, ".sig");
       chmod(t.keyring_.c_str(), 0755);
     },
     {},
     "the keyring {KEYRING} has mode 0755: group or others may use it; it must be 0700 (chmod 700 "
     "{KEYRING})"},
    {"SignedListWithoutTheFileWhenASignatureIsRequired",
     [](FirmwareTrustCli& t) {
       // The list carries a good signature but names another file, so it vouches for nothing here.
       // Without --require-signature, an unsigned list of this content is accepted, as
       // SumsWithoutTheFile shows.
       t.Put("SHA256SUMS", std::string(kOtherSum) + "  firmware1_0_0_0.qn\n");
       t.SignBeside(t.team_, "SHA256SUMS", ".asc");
     },
     {"--require-signature"},
     kRequired},
};

INSTANTIATE_TEST_SUITE_P(Publications, FirmwareRefusalTest, testing::ValuesIn(kRefusals),
                         clitest::CaseName<RefusalCase>);

// A publication qmt accepts, and what the dry run says vouches for the file.
struct VouchCase {
  const char* name;
  Publication make;
  std::vector<std::string> args;
  std::string words;   // the line on standard error, after the file's name
  std::string source;  // checksumSource, "None" for null
  // Whether signedBy must hold the team's fingerprint; otherwise it must be null.
  bool isSigned;
};

class FirmwareVouchTest : public FirmwareTrustCli, public testing::WithParamInterface<VouchCase> {};

// The words are checked twice: in the line on standard error, which may stand among others, and
// after the sum in firmwareCheck of the JSON document.
TEST_P(FirmwareVouchTest, TheDryRunSaysWhatVouchesForTheFile) {
  const VouchCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_NO_FATAL_FAILURE(c.make(*this));
  }
  std::vector<std::string> args = Expand(c.args);
  for (const char* word : {"--dry-run", "--format", "json"}) args.push_back(word);
  const clitest::QmtResult result = Update(args);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string words = Expand(c.words);
  EXPECT_NE(result.err.find(std::string("qmt update: ") + kName + ": " + words + "\n"),
            std::string::npos)
      << result.err;
  // The "and" keeps a null signedBy from being indexed, so an unsigned file prints None there. For
  // SumsTextForm the line reads: sum, SHA256SUMS, None, then "SHA-256", the sum again, a comma and
  // the words.
  EXPECT_EQ(Field(result.out,
                  "d['firmwareSha256'], d['checksumSource'], d['signedBy'] and "
                  "d['signedBy']['fingerprint'], d['firmwareCheck']"),
            sha_ + " " + c.source + " " + (c.isSigned ? team_ : "None") + " SHA-256 " + sha_ +
                ", " + words + "\n");
}

const std::string kUnsigned = "not signed: anyone could have made this file";

// Shared by the unsigned and the signed case, so both judge the same list.
void PutSumsListingTheFile(FirmwareTrustCli& t) {
  t.Put("SHA256SUMS", t.sha_ + "  " + kName + "\n");
}

const VouchCase kVouches[] = {
    {"NothingBesideIt", nullptr, {}, "no published sum beside it, " + kUnsigned, "None", false},
    {"SumsTextForm",
     PutSumsListingTheFile,
     {},
     "matches SHA256SUMS, " + kUnsigned,
     "SHA256SUMS",
     false},
    {"SumsBsdForm",
     [](FirmwareTrustCli& t) {
       t.Put("SHA256SUMS", std::string("SHA256 (") + kName + ") = " + t.sha_ + "\n");
     },
     {},
     "matches SHA256SUMS, " + kUnsigned,
     "SHA256SUMS",
     false},
    {"SumsWithoutTheFile",
     [](FirmwareTrustCli& t) {
       t.Put("SHA256SUMS", std::string(kOtherSum) + "  firmware1_0_0_0.qn\n");
     },
     {},
     std::string("SHA256SUMS does not list ") + kName + ", " + kUnsigned,
     "None",
     false},
    {"ShaOptionRight",
     nullptr,
     {"--sha256", "{SHA}"},
     "matches --sha256, " + kUnsigned,
     "--sha256",
     false},
    {"GoodSignature",
     [](FirmwareTrustCli& t) { t.SignBeside(t.team_, kName, ".sig"); },
     {"--require-signature"},
     "no published sum beside it, signed by {SIGNER}",
     "None",
     true},
    {"SignedSumsThatListTheFile",
     [](FirmwareTrustCli& t) {
       // The list must be complete before it is signed, as the signature covers its content.
       ASSERT_NO_FATAL_FAILURE(PutSumsListingTheFile(t));
       t.SignBeside(t.team_, "SHA256SUMS", ".asc");
     },
     {"--require-signature"},
     "matches SHA256SUMS, signed by {SIGNER}",
     "SHA256SUMS",
     true},
};

INSTANTIATE_TEST_SUITE_P(Publications, FirmwareVouchTest, testing::ValuesIn(kVouches),
                         clitest::CaseName<VouchCase>);

TEST_F(FirmwareTrustCli, TheReportNamesTheSignerOfWhatTheDeviceGot) {
  Put("SHA256SUMS", sha_ + "  " + kName + "\n");
  SignBeside(team_, "SHA256SUMS", ".sig");
  const std::string report = dir_ + "/report.json";
  const clitest::QmtResult result = Update({"--require-signature", "--report", report});
  ASSERT_EQ(result.status, 0) << result.err;
  // The simulator reports the sum of what arrived, so this ties the report to the bytes the device
  // got and not just to the file on disk.
  EXPECT_EQ(simulator_->Query(Plant(0)).sha256, sha_);
  // The signature file is that of the list: the firmware itself has none beside it, and the team
  // vouches for it through SHA256SUMS.
  EXPECT_EQ(Field(testsigner::ReadText(report),
                  "d['firmwareSha256'], d['checksumSource'], d['signedBy']['fingerprint'], "
                  "d['signedBy']['userId'], d['signedBy']['signatureFile']"),
            sha_ + " SHA256SUMS " + team_ + " " + kTeam + " SHA256SUMS.sig\n");
}

}  // namespace
