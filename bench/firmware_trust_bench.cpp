// The checks of a firmware file before a campaign, on an image of the
// transfer's largest size (65,532 blocks of 1200 bytes, 78.6 MB), in real
// time: its SHA-256, and the check of its published sums and signatures with
// nothing signed, with a detached signature of the file itself (gpg hashes
// the whole image) and with a signed SHA256SUMS (gpg hashes only the list).
//
// Prints BENCH firmware_sha256_ms and firmware_trust_*_ms, the worst of the
// rounds; the signed figures minus firmware_trust_unsigned_ms are what a
// signature adds (at most 1000 ms wanted). firmware_gpg_verify_ms is gpg
// reading the file itself, the floor on this machine at this moment.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "frontend/firmware_trust.h"
#include "openpgp/keyring.h"
#include "tests/support/test_signer.h"
#include "update/firmware_image.h"

namespace {

constexpr size_t kImageBytes = 65532u * 1200u;
constexpr int kRounds = 3;
// What a signature may add to the checks before a campaign.
constexpr double kSignatureLimitMs = 1000;
constexpr const char* kName = "firmware9_0_0_0.qn";

double Ms(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/qmt-trust-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string path = folder + "/" + kName;
  std::string image(kImageBytes, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= image.size(); i += 8) {
    const uint64_t word = random();
    image.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  testsigner::TestSigner signer;
  const std::string key = signer.MakeKey("Bench Release <bench@plant.example>");
  const std::string keyFile = folder + "/key.pub";
  const std::string keyring = folder + "/firmware-keys";
  std::vector<openpgp::KeyInfo> imported;
  std::string error;
  openpgp::Keyring ring(keyring);
  if (key.empty() || !testsigner::WriteText(path, image) || !signer.ExportPublic(key, keyFile) ||
      !ring.Import(testsigner::ReadText(keyFile), imported, error)) {
    std::fprintf(stderr, "firmware_trust_bench: setting up failed %s\n", error.c_str());
    return 1;
  }

  double shaMs = 0;
  std::string sha;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    sha = Sha256Hex(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    shaMs = std::max(shaMs, Ms(std::chrono::steady_clock::now() - start));
  }
  testsigner::WriteText(folder + "/SHA256SUMS", sha + "  " + kName + "\n");

  FirmwareTrustInput input;
  input.path = path;
  input.bytes = image;
  input.sha256 = sha;
  input.policy.keyringFolder = keyring;
  auto worst = [&](bool wantSigned) {
    double ms = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const FirmwareTrust trust = CheckFirmwareTrust(input);
      ms = std::max(ms, Ms(std::chrono::steady_clock::now() - start));
      if (!trust.accepted || trust.isSigned != wantSigned) {
        std::fprintf(stderr, "firmware_trust_bench: unexpected result: %s\n",
                     FirmwareTrustText(trust, false).c_str());
        std::exit(1);
      }
    }
    return ms;
  };
  const double unsignedMs = worst(false);
  if (!signer.Sign(key, path, path + ".sig")) return 1;
  const double signedFileMs = worst(true);
  // gpg itself on the same file, for what the machine gives at the moment.
  double gpgMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (!testsigner::RunCommand("gpg --batch --homedir '" + keyring + "' --verify '" + path +
                                ".sig' '" + path + "'"))
      return 1;
    gpgMs = std::max(gpgMs, Ms(std::chrono::steady_clock::now() - start));
  }
  std::remove((path + ".sig").c_str());
  if (!signer.Sign(key, folder + "/SHA256SUMS", folder + "/SHA256SUMS.asc")) return 1;
  const double signedSumsMs = worst(true);
  testsigner::RunCommand("rm -rf '" + folder + "'");

  bench::Report report;
  report.Shown("firmware_sha256_ms", shaMs, "ms", "SHA-256 of a 78.6 MB image");
  report.Shown("firmware_trust_unsigned_ms", unsignedMs, "ms", "SHA256SUMS matched, no signature");
  report.AtMost("firmware_trust_signed_file_ms", signedFileMs, "ms", kSignatureLimitMs,
                "detached signature of the image");
  report.Shown("firmware_gpg_verify_ms", gpgMs, "ms",
               "gpg --verify of the same file, for comparison");
  report.AtMost("firmware_trust_signed_sums_ms", signedSumsMs, "ms", kSignatureLimitMs,
                "signed SHA256SUMS listing the image");
  return report.ExitCode();
}
