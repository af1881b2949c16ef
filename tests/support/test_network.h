#pragma once

// Access to the private test network that tests/netns/netns-run builds: a
// tool namespace (where the test runs) and a plant namespace joined by veth
// pairs. Pair 0: tool0 10.201.0.1/16 <-> plant0 10.201.0.2/16; pair 1:
// tool1 10.202.0.1/16 <-> plant1 10.202.0.2/16.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testnet {

// True when the test runs inside the harness as root; otherwise false with
// the reason.
bool Available(std::string* reason);

std::string ToolNamespace();
std::string PlantNamespace();
int Pairs();  // veth pairs of this run, 0 outside the harness

// The build directory of the project whose test binaries run: QMT_BUILD_DIR
// when set, else the nearest parent of this binary holding CMakeCache.txt.
std::string BinaryDir();

// Runs argv once inside the plant namespace and waits for it. Returns its exit
// status, 128 + signal when killed, -1 when it could not be started.
int RunInPlant(const std::vector<std::string>& argv);

// A program running inside the plant namespace, with its standard output read
// line by line. Killed (with its process group) and reaped on destruction.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // False when a program is already running or it cannot be started.
  bool Start(const std::vector<std::string>& argv);

  // Reads lines until one starts with prefix (earlier lines are dropped).
  // False on time-out (real milliseconds) or when the output ends first.
  bool WaitForLine(const std::string& prefix, int timeoutMs, std::string* line);

  bool Running();
  pid_t Pid() const { return pid_; }

  // Terminates the program (SIGTERM, then SIGKILL after a grace period) and
  // reaps it. Returns its exit status as RunInPlant does; -1 when none ran.
  int Stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string pending_;
};

}  // namespace testnet

// Skips the current test, with the reason, when it does not run inside the
// test network harness.
#define QMT_REQUIRE_TEST_NETWORK()                          \
  do {                                                      \
    std::string qmtNetworkReason;                           \
    if (!::testnet::Available(&qmtNetworkReason))           \
      GTEST_SKIP() << "test network: " << qmtNetworkReason; \
  } while (0)
