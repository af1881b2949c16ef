/*
 * Runs programs in the plant namespace through "ip netns exec" and follows them by process id,
 * process group and a pipe on their standard output. The namespace names come from environment
 * variables, and without a plant name nothing is spawned. RunInPlant blocks until its program
 * ends, while Process keeps one running and shares its pid, pipe end and unread text between
 * calls. Either Running or Stop may reap that program; whichever does clears pid_ and stores the
 * status that Stop returns.
 */
#include "tests/support/test_network.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace testnet {
namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// Exit status 3 stays 3, while death by SIGKILL (9) becomes 128 + 9 = 137, as a shell reports it.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts "ip netns exec <plant> argv..." in its own process group, so a kill
// reaches everything it starts. stdoutFd is the child's stdout, -1 to inherit.
pid_t SpawnInPlant(const std::vector<std::string>& argv, int stdoutFd) {
  const std::string plant = PlantNamespace();
  if (plant.empty() || argv.empty()) return -1;
  std::vector<std::string> full = {"ip", "netns", "exec", plant};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // These pointers lead into the strings of full, so full must stay unchanged until the spawn is
  // done.
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The copy made on STDOUT_FILENO loses close-on-exec, so the child keeps it while the pipe's own
  // descriptors close at exec.
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  // Group 0 makes the child's pid its group id as well, which Stop relies on when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  // An ignored signal stays ignored across exec. Resetting these two lets Stop's SIGTERM end a
  // program that installs no handler, whatever the test process had set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ip", &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// Reaps pid within timeoutMs; true when it has ended (status filled).
bool ReapWithin(pid_t pid, int timeoutMs, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const pid_t rc = waitpid(pid, status, WNOHANG);
    if (rc == pid) return true;
    if (rc < 0 && errno != EINTR) return true;  // already reaped or not ours
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool Available(std::string* reason) {
  auto fail = [reason](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  if (geteuid() != 0) return fail("needs root to use network namespaces");
  const std::string tool = ToolNamespace();
  const std::string plant = PlantNamespace();
  if (tool.empty() || plant.empty())
    return fail("not inside the test network; run the test through tests/netns/netns-run");
  struct stat info;
  if (stat(("/run/netns/" + plant).c_str(), &info) != 0)
    return fail("plant namespace " + plant + " does not exist");
  return true;
}

std::string ToolNamespace() {
  return Env("QMT_NETNS_TOOL");
}
std::string PlantNamespace() {
  return Env("QMT_NETNS_PLANT");
}

int Pairs() {
  const std::string pairs = Env("QMT_NETNS_PAIRS");
  return pairs.empty() ? 0 : atoi(pairs.c_str());
}

std::string BinaryDir() {
  const std::string fromEnv = Env("QMT_BUILD_DIR");
  if (!fromEnv.empty()) return fromEnv;
  std::error_code error;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  // For a binary /b/tests/t the walk tries /b/tests, then /b, and ends before the root directory,
  // which is not tried.
  for (dir = dir.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", error)) return dir.string();
  }
  return "";
}

int RunInPlant(const std::vector<std::string>& argv) {
  const pid_t pid = SpawnInPlant(argv, -1);
  if (pid < 0) return -1;
  int status = 0;
  // A signal that interrupts the wait does not end it; other errors give up with -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return DecodeStatus(status);
}

Process::~Process() {
  Stop();
}

bool Process::Start(const std::vector<std::string>& argv) {
  if (pid_ >= 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = SpawnInPlant(argv, fds[1]);
  // The parent must drop its copy of the write end, or reading would not reach end of file once
  // the program has ended.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  output_ = fds[0];
  status_ = -1;
  pending_.clear();
  return true;
}

bool Process::WaitForLine(const std::string& prefix, int timeoutMs, std::string* line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lines already read are checked before the clock, so even a time-out of 0 can match. With
    // "A\nREADY 1\nB" pending and the prefix "READY", A is dropped, "READY 1" is returned and B
    // waits in pending_ for the rest of its line.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      std::string current = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (current.compare(0, prefix.size(), prefix) != 0) continue;
      if (line) *line = current;
      return true;
    }
    if (output_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd entry{output_, POLLIN, 0};
    const int rc = poll(&entry, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(output_);
      output_ = -1;
      continue;  // a last line without its newline does not count
    }
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

bool Process::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  const pid_t rc = waitpid(pid_, &status, WNOHANG);
  if (rc == 0) return true;
  status_ = rc == pid_ ? DecodeStatus(status) : -1;
  // The program is reaped now and the system may reuse its number, so it is forgotten here lest
  // Stop signal a stranger.
  pid_ = -1;
  return false;
}

int Process::Stop() {
  if (pid_ >= 0) {
    int status = 0;
    // The negative number addresses the whole group. The program gets 2 s to end by itself, then
    // SIGKILL and up to 5 s more to be reaped.
    kill(-pid_, SIGTERM);
    if (!ReapWithin(pid_, 2000, &status)) {
      kill(-pid_, SIGKILL);
      ReapWithin(pid_, 5000, &status);
    }
    // Children the program left behind in its group.
    kill(-pid_, SIGKILL);
    status_ = DecodeStatus(status);
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  // A repeated call signals nothing and returns the status kept from before.
  return status_;
}

}  // namespace testnet
