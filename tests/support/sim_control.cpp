/*
 * Runs the device simulator as a child process and controls it over a Unix socket, one text line
 * per request and one per answer. Start writes the plant's configuration into a temporary folder,
 * launches the program, waits for its READY line and confirms the socket with a PING. Command,
 * Query and the setters then go through Impl::Exchange, which connects when needed and must be
 * called with the lock held. Stop closes the socket, ends the process and removes the folder.
 */
#include "tests/support/sim_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "tests/support/test_network.h"

namespace sim {

namespace {

// Starting thousands of devices adds their addresses first; give it time.
constexpr int kReadyTimeoutMs = 30000;
// Bounds the wait for one whole answer, in real milliseconds whatever the simulator's time scale.
constexpr int kAnswerTimeoutMs = 5000;

// Turns "found=1 logins=2" into a map. Only the first "=" of a word splits it, so a value may
// contain more; words without one or with a bad escape are skipped, and a repeated name keeps its
// last value.
std::map<std::string, std::string> ParseAnswer(const std::string& line) {
  std::map<std::string, std::string> fields;
  for (const std::string& word : SplitWords(line)) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string value;
    if (UnescapeValue(word.substr(eq + 1), &value)) fields[word.substr(0, eq)] = value;
  }
  return fields;
}

// A missing field reads as 0, just like one that was sent as 0.
uint64_t Number(const std::map<std::string, std::string>& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

std::string Text(const std::map<std::string, std::string>& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

std::vector<RequestSource> ParseSources(const std::string& text) {
  std::vector<RequestSource> sources;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = item.find(':');
    size_t second = item.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    RequestSource s;
    if (!ParseAddress(item.substr(0, first), &s.address)) continue;
    s.port =
        uint16_t(std::strtoul(item.substr(first + 1, second - first - 1).c_str(), nullptr, 10));
    s.multicast = item.substr(second + 1) == "m";
    sources.push_back(s);
  }
  return sources;
}

}  // namespace

struct Simulator::Impl {
  testnet::Process process;
  std::vector<DeviceConfig> devices;
  std::string directory;
  std::string controlPath;
  std::mutex lock;  // one control exchange at a time
  int control = -1;
  // Bytes received after the last complete answer line, kept for the next read.
  std::string pending;

  // Dropping the pending bytes with the socket keeps half an answer from being taken as the start
  // of the next one.
  void Disconnect() {
    if (control >= 0) close(control);
    control = -1;
    pending.clear();
  }

  bool Connect() {
    if (control >= 0) return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit into sun_path; the copy below includes the
    // NUL.
    if (controlPath.size() >= sizeof(a.sun_path)) {
      close(fd);
      return false;
    }
    std::memcpy(a.sun_path, controlPath.c_str(), controlPath.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd);
      return false;
    }
    control = fd;
    return true;
  }

  // Sends one line and returns the answer without its newline, or an empty string on any failure.
  // A failed exchange is not repeated; the next call opens a new connection.
  std::string Exchange(const std::string& line) {
    if (!Connect()) return std::string();
    std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end
      // the test binary. A short send continues with the rest.
      ssize_t n = send(control, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Disconnect();
        return std::string();
      }
      sent += size_t(n);
    }
    // One deadline for the whole answer, so an answer that trickles in cannot extend the wait with
    // each piece.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    while (true) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        return answer;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{control, POLLIN, 0};
      int rc = left > 0 ? poll(&p, 1, int(left)) : 0;
      if (rc < 0 && errno == EINTR) continue;
      char buffer[4096];
      ssize_t n = rc > 0 ? recv(control, buffer, sizeof(buffer), 0) : -1;
      // Covers a time-out, a closed peer and a receive error alike. Disconnecting matters after a
      // time-out: a late answer on the same socket would be taken for that of the next command.
      if (n <= 0) {
        Disconnect();
        return std::string();
      }
      pending.append(buffer, size_t(n));
    }
  }

  void RemoveFiles() {
    if (directory.empty()) return;
    // The error_code overload reports a failed removal instead of throwing, which matters as the
    // destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    directory.clear();
  }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(const std::vector<DeviceConfig>& devices, double timeScale) {
  if (Running()) return false;
  impl_->devices = devices;
  // Resolved before writing, so Devices() returns the same values the simulator is given.
  ResolveDefaults(&impl_->devices);

  // mkdtemp replaces the X characters in place and therefore needs a writable array. The short
  // folder name also keeps the control path, 27 characters, well within a socket address.
  char directory[] = "/tmp/qmt-sim-XXXXXX";
  if (!mkdtemp(directory)) return false;
  impl_->directory = directory;
  std::string config = impl_->directory + "/plant.conf";
  impl_->controlPath = impl_->directory + "/control";
  {
    // The inner scope closes the file, and so flushes it, before the simulator is started to read
    // it.
    std::ofstream file(config);
    file << WriteConfig(impl_->devices);
    if (!file) {
      impl_->RemoveFiles();
      return false;
    }
  }
  // The environment variable overrides the simulator found under the test binaries' folder.
  const char* binary = std::getenv("QMT_SIM_BINARY");
  std::string program = binary ? binary : testnet::BinaryDir() + "/sim/quintor-sim";
  char scale[32];
  std::snprintf(scale, sizeof(scale), "%g", timeScale);
  if (!impl_->process.Start(
          {program, "--config", config, "--control", impl_->controlPath, "--time-scale", scale})) {
    impl_->RemoveFiles();
    return false;
  }
  if (!impl_->process.WaitForLine("READY", kReadyTimeoutMs, nullptr)) {
    Stop();
    return false;
  }
  // Locked only now, because Stop in the branch above takes the same mutex.
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->Exchange("PING") == "OK";
}

void Simulator::Stop() {
  {
    // The lock is released before the process is stopped; an exchange already running finishes or
    // times out first.
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->Disconnect();
  }
  impl_->process.Stop();
  impl_->RemoveFiles();
}

bool Simulator::Running() const {
  return impl_->process.Running();
}

std::string Simulator::Command(const std::string& line) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->Exchange(line);
}

// A failed exchange, a refused query or an unknown address all return the report with its
// defaults, so check found before trusting the counters.
DeviceReport Simulator::Query(uint32_t address) {
  DeviceReport report;
  std::string answer = Command("QUERY " + FormatAddress(address));
  if (answer.compare(0, 3, "OK ") != 0) return report;
  auto f = ParseAnswer(answer.substr(3));
  report.found = Number(f, "found") == 1;
  if (!report.found) return report;
  report.multicastRequests = uint32_t(Number(f, "multicastRequests"));
  report.unicastRequests = uint32_t(Number(f, "unicastRequests"));
  report.badStateRequests = uint32_t(Number(f, "badStateRequests"));
  report.requestSources = ParseSources(Text(f, "sources"));
  report.logins = uint32_t(Number(f, "logins"));
  report.refusedLogins = uint32_t(Number(f, "refusedLogins"));
  report.toggles = uint32_t(Number(f, "toggles"));
  report.logouts = uint32_t(Number(f, "logouts"));
  report.webRequests = uint32_t(Number(f, "webRequests"));
  report.measurementRunning = Number(f, "measurementRunning") == 1;
  report.firmwareRelease = Text(f, "firmwareRelease");
  report.uploadedFileName = Text(f, "uploadedFileName");
  report.byteCount = Number(f, "byteCount");
  report.blocks = uint32_t(Number(f, "blocks"));
  report.sha256 = Text(f, "sha256");
  report.updatesApplied = uint32_t(Number(f, "updatesApplied"));
  report.restarts = uint32_t(Number(f, "restarts"));
  ParseAddress(Text(f, "currentAddress"), &report.currentAddress);
  report.online = Number(f, "online") == 1;
  return report;
}

bool Simulator::ResetCounters() {
  return Command("RESET") == "OK";
}

bool Simulator::SetOption(uint32_t address, const std::string& name, const std::string& value) {
  // Only the value is escaped; the name goes out as given and must be a plain word.
  return Command("SET " + FormatAddress(address) + " " + name + "=" + EscapeValue(value)) == "OK";
}

const std::vector<DeviceConfig>& Simulator::Devices() const {
  return impl_->devices;
}

}  // namespace sim
