// Firmware transfer against the simulator in the test network: the tool's
// upload side by side with a minimal stop-and-wait client that sends the same
// 1236-byte blocks, and the tool's peak memory over the largest upload.
//
// Prints BENCH transfer_tool_MBps, transfer_baseline_MBps, transfer_ratio and
// upload_peak_memory_delta_kB.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cmath>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_support.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/firmware_image.h"
#include "update/fw_update_csock.h"

namespace {

constexpr double kTimeScale = 0.01;
constexpr size_t kThroughputBytes = 10u * 1000 * 1000;
// 100 MB would need block numbers that read as commands; the largest file the
// protocol carries (78.6 MB) shows the same. The image is read once and held
// whole, so the figure is that one copy; a second would double it.
constexpr size_t kMemoryBytes = CFwUpdateCSock::kMaxFileLength;
constexpr int kRounds = 10;
constexpr useconds_t kSettleUs = 200 * 1000;
constexpr char kFileName[] = "firmware9_9_9_9.qn";

// Records when the last block was acknowledged (the " 100 %" post).
class TimingHost : public CxTransferHost {
 public:
  bool IsCancelRequested() override { return false; }
  bool WaitCancelled(uint32_t nominalMs) override {
    platform::SleepMs(nominalMs);
    return false;
  }
  void PostTransferStatus(const char* text) override {
    last = text;
    const size_t n = strlen(text);
    if (n >= 6 && strcmp(text + n - 6, " 100 %") == 0) blocksDoneMs = platform::MonotonicMs();
  }
  uint64_t blocksDoneMs = 0;
  std::string last;
};

struct RemovedOnExit {
  std::string path;
  ~RemovedOnExit() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Makes a file of pseudo-random bytes under a fresh name; empty on failure.
std::string WriteFile(size_t size) {
  char path[] = "/tmp/qmt-transfer-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // In chunks, so making the file does not raise our own peak memory.
  std::vector<char> chunk(1 << 16);
  uint32_t x = 1;
  for (size_t done = 0; done < size;) {
    for (char& c : chunk) {
      x = x * 1664525 + 1013904223;
      c = static_cast<char>(x >> 24);
    }
    const size_t n = std::min(chunk.size(), size - done);
    if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      unlink(path);
      return {};
    }
    done += n;
  }
  close(fd);
  return path;
}

void Put32(char* p, uint32_t v) {
  v = htonl(v);
  memcpy(p, &v, 4);
}

// One transfer request, as laid out on the wire.
size_t Request(char* out, uint32_t command, const char* payload, uint32_t payloadLength,
               uint32_t commandLength) {
  memset(out, 0, 36);
  out[0] = 0x21;
  out[1] = 0x42;
  out[3] = 0x01;
  Put32(out + 4, 0x80122118);
  Put32(out + 8, commandLength);
  Put32(out + 24, command);
  Put32(out + 32, payloadLength);
  memcpy(out + 36, payload, payloadLength);
  return 36 + payloadLength;
}

bool SendAll(int fd, const char* data, size_t n) {
  return send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

bool AwaitReply(int fd) {
  char reply[1464];
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  const ssize_t got = recv(fd, reply, sizeof(reply), 0);
  if (got < 36) return false;
  uint32_t status;
  memcpy(&status, reply + 16, 4);
  return status == 0;
}

// The baseline: connect, name the file, send every block and await each
// answer. Returns the seconds from connect to the last answer, or -1.
double BaselineUpload(uint32_t address, const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (file < 0 || fd < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(1100);
  peer.sin_addr.s_addr = htonl(address);
  const uint64_t start = platform::MonotonicMs();
  double seconds = -1;
  char message[1464];
  char name[64] = {};
  const uint32_t l = static_cast<uint32_t>(strlen(kFileName));
  memcpy(name, kFileName, l);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0 &&
      SendAll(fd, message, Request(message, 0xFFFD, name, 2 * l + 2, l + 13)) && AwaitReply(fd)) {
    char block[1200];
    bool ok = true;
    for (uint32_t number = 1; ok; ++number) {
      const ssize_t n = read(file, block, sizeof(block));
      if (n < 0) break;
      const uint32_t len = static_cast<uint32_t>(n);
      ok = SendAll(fd, message, Request(message, number, block, len, len + 12)) && AwaitReply(fd);
      if (ok && len < sizeof(block)) {
        seconds = (platform::MonotonicMs() - start) / 1000.0;
        break;
      }
    }
  }
  close(fd);
  close(file);
  return seconds;
}

double ToolUpload(uint32_t address, const std::string& path) {
  CFwUpdateCSock sock;
  std::string refusal;
  if (!sock.SetFirmwareImage(FirmwareImage::Load(path.c_str(), refusal), kFileName)) {
    fprintf(stderr, "%s\n", refusal.c_str());
    return -1;
  }
  TimingHost host;
  const uint64_t start = platform::MonotonicMs();
  if (!sock.UploadFirmware(address, host) || host.blocksDoneMs == 0) {
    fprintf(stderr, "upload to %s failed: %s\n", sim::FormatAddress(address).c_str(),
            host.last.c_str());
    return -1;
  }
  return (host.blocksDoneMs - start) / 1000.0;
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    fprintf(stderr, "transfer_bench needs the test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(kTimeScale);
  // One fresh device per upload: a finished one restarts.
  std::vector<sim::DeviceConfig> devices(2 * kRounds + 1);
  for (size_t i = 0; i < devices.size(); ++i) {
    devices[i].address = sim::PlantAddress(0, static_cast<uint32_t>(i));
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  const std::string small = WriteFile(kThroughputBytes);
  const std::string large = WriteFile(kMemoryBytes);
  const RemovedOnExit removeSmall{small}, removeLarge{large};
  if (small.empty() || large.empty()) return 1;

  // Memory first, before anything else has raised the peak.
  const long before = bench::StatusField("VmHWM");
  const double memorySeconds = ToolUpload(devices[2 * kRounds].address, large);
  const long after = bench::StatusField("VmHWM");
  const sim::DeviceReport report = simulator.Query(devices[2 * kRounds].address);
  usleep(kSettleUs);
  if (memorySeconds < 0 || report.byteCount != kMemoryBytes) {
    fprintf(stderr, "large upload failed (%.3f s, device got %llu bytes)\n", memorySeconds,
            static_cast<unsigned long long>(report.byteCount));
    return 1;
  }

  // Alternate which goes first, so a slow phase of the machine hits both alike.
  // Best of the rounds per side: the machine's own noise only ever slows a round.
  double toolSeconds = 1e9, baselineSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double tool, baseline;
    // A finished upload makes its device restart; let that settle first, so
    // neither side pays for the other's restart.
    if (round % 2 == 0) {
      tool = ToolUpload(devices[2 * round].address, small);
      usleep(kSettleUs);
      baseline = BaselineUpload(devices[2 * round + 1].address, small);
    } else {
      baseline = BaselineUpload(devices[2 * round + 1].address, small);
      usleep(kSettleUs);
      tool = ToolUpload(devices[2 * round].address, small);
    }
    usleep(kSettleUs);
    fprintf(stderr, "round %d: tool %.3f s, baseline %.3f s\n", round, tool, baseline);
    if (tool < 0 || baseline < 0) {
      fprintf(stderr, "round %d failed (tool %.3f s, baseline %.3f s)\n", round, tool, baseline);
      return 1;
    }
    toolSeconds = std::min(toolSeconds, tool);
    baselineSeconds = std::min(baselineSeconds, baseline);
  }

  const double megabytes = kThroughputBytes / 1e6;
  const double toolRate = megabytes / toolSeconds;
  const double baselineRate = megabytes / baselineSeconds;
  bench::Report figures;
  char note[96];
  snprintf(note, sizeof(note), "1200-byte blocks, stop-and-wait, best of %d x 10 MB", kRounds);
  figures.Shown("transfer_tool_MBps", std::round(toolRate * 100) / 100, "MB/s", note);
  figures.Shown("transfer_baseline_MBps", std::round(baselineRate * 100) / 100, "MB/s",
                "minimal client, same blocks");
  figures.AtLeast("transfer_ratio", std::round(toolRate / baselineRate * 1000) / 1000, "ratio", 0.9,
                  "tool/baseline");
  // The first digest also starts OpenSSL's provider, about 2 MB once.
  snprintf(note, sizeof(note), "VmHWM over reading and uploading a %.1f MB image; one copy + 4 MB",
           kMemoryBytes / 1e6);
  figures.AtMost("upload_peak_memory_delta_kB", static_cast<double>(after - before), "kB",
                 static_cast<double>(kMemoryBytes / 1024 + 4096), note);
  return figures.ExitCode();
}
