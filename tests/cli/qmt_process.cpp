/*
 * Runs the built qmt as a child process and collects its output and exit status. Start connects
 * its standard streams to pipes; the waits and Finish append what arrives to result_, so text read
 * while waiting is still in the final result. A descriptor of -1 marks a stream that has ended.
 * Finish reaps the child and sets pid_ to -1, after which signals and further calls of Finish do
 * nothing to it.
 */
#include "tests/cli/qmt_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/time_scale.h"
#include "tests/support/test_network.h"

namespace clitest {

namespace {

// False at the end of the stream and on a read error alike; the callers then close the descriptor.
bool ReadInto(int fd, std::string& out) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n <= 0) return false;
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string QmtPath() {
  return testnet::BinaryDir() + "/cli/qmt";
}

QmtProcess::~QmtProcess() {
  // With no time left, Finish kills a child that is still running, so none outlives its object.
  if (pid_ > 0) Finish(0);
}

bool QmtProcess::Start(const std::vector<std::string>& args, const std::string& configHome,
                       const std::string& stdinText, const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
  std::vector<std::string> argv = {QmtPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child must drop its copy of in[1] too, or its standard input would never end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // Its campaigns go into a history beside its settings.
    setenv("XDG_DATA_HOME", (configHome + "/data").c_str(), 1);
    // Applied last, so an entry can override the two variables above. Only the first equals sign
    // splits, and the value may hold more.
    for (const std::string& entry : environment) {
      size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffers inherited from the
    // test process; the caller sees status 127.
    _exit(127);
  }
  // If the parent kept the write ends, its reads would never see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: a password line fits the pipe.
  if (!stdinText.empty() && write(in[1], stdinText.data(), stdinText.size()) < 0) {
    close(in[1]);
    return false;
  }
  close(in[1]);
  out_ = out[0];
  err_ = err[0];
  return true;
}

bool QmtProcess::ReadSome(int timeoutMs) {
  // poll ignores negative descriptors, so a stream that has ended can stay in the array.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int ready = poll(fds, 2, timeoutMs);
  if (ready <= 0) return ready == 0;
  bool open = false;
  // Any event counts, not only POLLIN: a bare hang-up must lead to the read that finds the end and
  // closes the stream.
  if (fds[0].revents != 0 && out_ >= 0) {
    if (ReadInto(out_, result_.out)) {
      open = true;
    } else {
      close(out_);
      out_ = -1;
    }
  }
  if (fds[1].revents != 0 && err_ >= 0) {
    if (ReadInto(err_, result_.err)) {
      open = true;
    } else {
      close(err_);
      err_ = -1;
    }
  }
  return open || out_ >= 0;
}

bool QmtProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  return WaitForLine(result_.out, scanned_, out_, text, timeoutMs);
}

bool QmtProcess::WaitForError(const std::string& text, int timeoutMs) {
  return WaitForLine(result_.err, scannedErr_, err_, text, timeoutMs);
}

// The stream and fd are references because ReadSome changes both during the loop. Every complete
// line is passed over once, matching or not, so the next wait sees only later lines; an unfinished
// line stays until its newline arrives.
bool QmtProcess::WaitForLine(const std::string& stream, size_t& scanned, const int& fd,
                             const std::string& text, int timeoutMs) {
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  while (true) {
    size_t lineEnd = stream.find('\n', scanned);
    while (lineEnd != std::string::npos) {
      if (stream.substr(scanned, lineEnd - scanned).find(text) != std::string::npos) {
        scanned = lineEnd + 1;
        return true;
      }
      scanned = lineEnd + 1;
      lineEnd = stream.find('\n', scanned);
    }
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline || fd < 0) return false;
    ReadSome(static_cast<int>(deadline - now));
  }
}

namespace {

// The signals a process takes itself: those it catches and those it blocks
// for a thread that waits for them (SigCgt, SigBlk of /proc/PID/status).
uint64_t TakenSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  uint64_t taken = 0;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
      // The mask is hexadecimal and follows the 7 characters of either label.
      taken |= std::strtoull(line.c_str() + 7, nullptr, 16);
    }
  }
  return taken;
}

// Whether the process holds a UDP socket (the probes and searches use one;
// a netlink socket of the adapter list is no sign of that work).
bool HoldsUdpSocket(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  DIR* fds = opendir((proc + "/fd").c_str());
  if (fds == nullptr) return false;
  for (dirent* entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
    char target[64] = {};
    const std::string path = proc + "/fd/" + entry->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 &&
        std::strncmp(target, "socket:[", 8) == 0) {
      // Cuts the inode out of the link: "socket:[4711]" gives "4711".
      inodes.insert(std::string(target + 8, std::strcspn(target + 8, "]")));
    }
  }
  closedir(fds);
  std::ifstream udp(proc + "/net/udp");
  std::string line;
  std::getline(udp, line);  // the heading
  while (std::getline(udp, line)) {
    std::istringstream fields(line);
    std::string field;
    // The inode is the tenth column, so field holds it when the loop ends.
    for (int i = 0; i < 10 && fields >> field; ++i) {
    }
    if (inodes.count(field) != 0) return true;
  }
  return false;
}

}  // namespace

bool QmtProcess::WaitUntilTakingWithSocket(int signal, int timeoutMs) {
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  // The masks start at signal 1 in bit 0, so SIGTERM, 15, is bit 14 or 0x4000.
  const uint64_t bit = uint64_t{1} << (signal - 1);
  while (platform::MonotonicMs() < deadline) {
    siginfo_t ended{};
    // WNOWAIT leaves an ended qmt to Finish, which reaps it.
    if (pid_ <= 0 ||
        waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
      return false;
    // Both must hold: the signal is handled by qmt itself and its network work has begun.
    if ((TakenSignals(pid_) & bit) != 0 && HoldsUdpSocket(pid_)) return true;
    usleep(1000);
  }
  return false;
}

void QmtProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Reads before reaping, because a child blocked on a full pipe would never exit. Both phases share
// one deadline.
QmtResult QmtProcess::Finish(int timeoutMs) {
  if (pid_ <= 0) return result_;
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  while (out_ >= 0 || err_ >= 0) {
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline) break;
    if (out_ < 0) {
      // Only standard error is left; drain it.
      pollfd fd = {err_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(deadline - now)) <= 0) break;
      if (!ReadInto(err_, result_.err)) {
        close(err_);
        err_ = -1;
      }
      continue;
    }
    ReadSome(static_cast<int>(deadline - now));
  }
  int status = 0;
  // Its pipes close a moment before it can be reaped.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (platform::MonotonicMs() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(5000);
  }
  pid_ = -1;
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  // A death by signal is reported as a shell does it: SIGKILL, 9, gives 137.
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

QmtResult RunQmt(const std::vector<std::string>& args, const std::string& configHome,
                 const std::string& stdinText, int timeoutMs,
                 const std::vector<std::string>& environment) {
  QmtProcess process;
  if (!process.Start(args, configHome, stdinText, environment)) return QmtResult{};
  return process.Finish(timeoutMs);
}

std::string TimeScaleEntry(const std::string& scale) {
  return "QMT_TIME_SCALE=" + scale;
}

}  // namespace clitest
