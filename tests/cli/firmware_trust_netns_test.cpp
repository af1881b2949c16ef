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
#include <vector>

#include "openpgp/keyring.h"
#include "tests/cli/qmt_process.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "tests/support/test_signer.h"

namespace {

constexpr double kScale = 0.02;
constexpr char kScaleText[] = "0.02";
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr char kName[] = "firmware2_0_0_0.qn";
constexpr const char* kTeam = testsigner::kTeamUserId;
constexpr char kOtherSum[] = "1111111111111111111111111111111111111111111111111111111111111111";

uint32_t Plant(uint32_t n) {
  return sim::PlantAddress(0, n);
}

class FirmwareTrustCli : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    char dir[] = "/tmp/qmt-cli-trust-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    settings_ = dir_ + "/quintor-maintenance-tool";
    keyring_ = settings_ + "/firmware-keys";
    ASSERT_EQ(mkdir(settings_.c_str(), 0700), 0);
    WriteSettings("");
    ASSERT_TRUE(testsigner::WriteText(dir_ + "/password", "KRW60718\n"));
    chmod((dir_ + "/password").c_str(), 0600);
    ASSERT_EQ(mkdir((dir_ + "/fw").c_str(), 0700), 0);
    image_ = "QN image of release 2.0.0.0\n" + std::string(3000, 'q');
    firmware_ = dir_ + "/fw/" + kName;
    ASSERT_TRUE(testsigner::WriteText(firmware_, image_));
    sha_ = testsigner::Sha256Hex(image_);
    // The tool learns of a key the way a user hands it one.
    publisher_ = std::make_unique<testsigner::Publisher>(
        dir_ + "/fw", [this](const std::string& file, std::string& error) {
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
  void TearDown() override {
    simulator_.reset();
    publisher_.reset();
    if (!keyring_.empty()) {
      EXPECT_TRUE(testsigner::AgentsFor(keyring_).empty());
    }
    if (!dir_.empty()) testsigner::RunCommand("rm -rf '" + dir_ + "'");
  }

  void WriteSettings(const std::string& more) {
    ASSERT_TRUE(testsigner::WriteText(
        settings_ + "/settings.ini",
        std::string("[Device]\n") + "DeviceAdminPassword = " + kAdminPassword + "\n" + more));
    chmod((settings_ + "/settings.ini").c_str(), 0600);
  }
  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(publisher_->Put(name, text));
  }
  void SignBeside(const std::string& fingerprint, const std::string& name, const char* extension) {
    ASSERT_TRUE(publisher_->SignBeside(fingerprint, name, extension));
  }
  std::string Grouped(const std::string& fingerprint) {
    return openpgp::GroupedFingerprint(fingerprint);
  }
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
    EXPECT_EQ(device.logins + device.refusedLogins, 0u);
    EXPECT_EQ(device.byteCount, 0u);
    EXPECT_TRUE(device.measurementRunning);
  }
  std::string Field(const std::string& json, const std::string& expr) {
    const std::string path = dir_ + "/doc.json";
    const std::string script = dir_ + "/doc.py";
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

TEST_F(FirmwareTrustCli, EveryRefusalComesBeforeTheSearchWithItsReason) {
  std::string error;
  ASSERT_TRUE(publisher_->MakeDoubtfulKeys(error)) << error;
  const std::string& stranger = publisher_->stranger;
  const std::string& old = publisher_->expired;
  const std::string& lost = publisher_->revoked;
  const std::string refused = std::string("qmt update: ") + kName + " refused: ";
  const std::string line = sha_ + "  " + kName + "\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"--sha256 wrong",
       [] {},
       {"--sha256", kOtherSum},
       refused + "the file's SHA-256 is " + sha_ + ", but --sha256 gives " + kOtherSum},
      {"SHA256SUMS, text form, other sum",
       [&] { Put("SHA256SUMS", std::string(kOtherSum) + " *" + kName + "\n"); },
       {},
       refused + "the file's SHA-256 is " + sha_ + ", but SHA256SUMS gives " + kOtherSum},
      {"SHA256SUMS, BSD form, other sum",
       [&] { Put("SHA256SUMS", std::string("SHA256 (") + kName + ") = " + kOtherSum + "\n"); },
       {},
       refused + "the file's SHA-256 is " + sha_ + ", but SHA256SUMS gives " + kOtherSum},
      {"FILE.sha256, other sum",
       [&] { Put(std::string(kName) + ".sha256", kOtherSum); },
       {},
       refused + "the file's SHA-256 is " + sha_ + ", but " + kName + ".sha256 gives " + kOtherSum},
      {"a key not in the keyring",
       [&] { SignBeside(stranger, kName, ".sig"); },
       {},
       refused + kName + ".sig: signed by a key that is not in the tool's keyring (" +
           Grouped(stranger) + ")"},
      {"an expired key",
       [&] { SignBeside(old, kName, ".asc"); },
       {},
       refused + kName + ".asc: signed by an expired key: Old Team <old@plant.example> (" +
           Grouped(old) + ")"},
      {"a revoked key",
       [&] { SignBeside(lost, kName, ".gpg"); },
       {},
       refused + kName + ".gpg: signed by a revoked key: Lost Laptop <lost@plant.example> (" +
           Grouped(lost) + ")"},
      {"a signature of other content",
       [&] {
         Put("other.qn", "another image");
         SignBeside(team_, "other.qn", ".sig");
         std::rename((dir_ + "/fw/other.qn.sig").c_str(), (firmware_ + ".sig").c_str());
       },
       {},
       refused + kName + ".sig: the signature does not match: the file is not what " + kTeam +
           " (" + Grouped(team_) + ") signed"},
      {"--require-signature, unsigned",
       [] {},
       {"--require-signature"},
       refused + "not signed by a key of the tool's keyring, and a signature is required"},
      {"RequireSignature=1, unsigned",
       [&] { WriteSettings("[Firmware]\nRequireSignature=1\n"); },
       {},
       refused + "not signed by a key of the tool's keyring, and a signature is required"},
      {"a keyring others may use",
       [&] {
         SignBeside(team_, kName, ".sig");
         chmod(keyring_.c_str(), 0755);
       },
       {},
       refused + "the keyring " + keyring_ + " has mode 0755: group or others may use it; it " +
           "must be 0700 (chmod 700 " + keyring_ + ")"},
      {"the signed list does not list the file, and a signature is required",
       [&] {
         Put("SHA256SUMS", std::string(kOtherSum) + "  firmware1_0_0_0.qn\n");
         SignBeside(team_, "SHA256SUMS", ".asc");
       },
       {"--require-signature"},
       refused + "not signed by a key of the tool's keyring, and a signature is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> args = c.args;
      if (dryRun) args.push_back("--dry-run");
      const clitest::QmtResult result = Update(args);
      EXPECT_EQ(result.status, 2) << result.err;
      EXPECT_EQ(result.err, c.error + "\n");
      EXPECT_EQ(result.out, "");
    }
    ExpectUntouched();
    for (const std::string& name :
         {std::string(kName) + ".sig", std::string(kName) + ".asc", std::string(kName) + ".gpg",
          std::string(kName) + ".sha256", std::string("SHA256SUMS"), std::string("SHA256SUMS.asc")})
      std::remove((dir_ + "/fw/" + name).c_str());
    chmod(keyring_.c_str(), 0700);
    WriteSettings("");
  }
}

TEST_F(FirmwareTrustCli, TheDryRunSaysWhatVouchesForTheFile) {
  const std::string prefix = std::string("qmt update: ") + kName + ": ";
  const std::string signer = std::string(kTeam) + " (" + Grouped(team_) + ")";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;
    std::string words;   // the line on standard error, after the file's name
    std::string source;  // checksumSource, "None" for null
    bool isSigned;
  };
  const std::string line = sha_ + "  " + kName + "\n";
  const Case cases[] = {
      {"nothing beside it",
       [] {},
       {},
       std::string("no published sum beside it, ") + "not signed: anyone could have made this file",
       "None",
       false},
      {"SHA256SUMS, text form",
       [&] { Put("SHA256SUMS", line); },
       {},
       "matches SHA256SUMS, not signed: anyone could have made this file",
       "SHA256SUMS",
       false},
      {"SHA256SUMS, BSD form",
       [&] { Put("SHA256SUMS", std::string("SHA256 (") + kName + ") = " + sha_ + "\n"); },
       {},
       "matches SHA256SUMS, not signed: anyone could have made this file",
       "SHA256SUMS",
       false},
      {"SHA256SUMS without the file",
       [&] { Put("SHA256SUMS", std::string(kOtherSum) + "  firmware1_0_0_0.qn\n"); },
       {},
       std::string("SHA256SUMS does not list ") + kName +
           ", not signed: anyone could have made this file",
       "None",
       false},
      {"--sha256 right",
       [] {},
       {"--sha256", sha_},
       "matches --sha256, not signed: anyone could have made this file",
       "--sha256",
       false},
      {"a good signature",
       [&] { SignBeside(team_, kName, ".sig"); },
       {"--require-signature"},
       "no published sum beside it, signed by " + signer,
       "None",
       true},
      {"a signed SHA256SUMS that lists the file",
       [&] {
         Put("SHA256SUMS", line);
         SignBeside(team_, "SHA256SUMS", ".asc");
       },
       {"--require-signature"},
       "matches SHA256SUMS, signed by " + signer,
       "SHA256SUMS",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::vector<std::string> args = c.args;
    for (const char* word : {"--dry-run", "--format", "json"}) args.push_back(word);
    const clitest::QmtResult result = Update(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(prefix + c.words + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(Field(result.out,
                    "d['firmwareSha256'], d['checksumSource'], d['signedBy'] and "
                    "d['signedBy']['fingerprint'], d['firmwareCheck']"),
              sha_ + " " + c.source + " " + (c.isSigned ? team_ : "None") + " SHA-256 " + sha_ +
                  ", " + c.words + "\n");
    for (const char* name : {"SHA256SUMS", "SHA256SUMS.asc"})
      std::remove((dir_ + "/fw/" + name).c_str());
    std::remove((firmware_ + ".sig").c_str());
  }
}

TEST_F(FirmwareTrustCli, TheReportNamesTheSignerOfWhatTheDeviceGot) {
  Put("SHA256SUMS", sha_ + "  " + kName + "\n");
  SignBeside(team_, "SHA256SUMS", ".sig");
  const std::string report = dir_ + "/report.json";
  const clitest::QmtResult result = Update({"--require-signature", "--report", report});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(simulator_->Query(Plant(0)).sha256, sha_);
  EXPECT_EQ(Field(testsigner::ReadText(report),
                  "d['firmwareSha256'], d['checksumSource'], d['signedBy']['fingerprint'], "
                  "d['signedBy']['userId'], d['signedBy']['signatureFile']"),
            sha_ + " SHA256SUMS " + team_ + " " + kTeam + " SHA256SUMS.sig\n");
}

}  // namespace
