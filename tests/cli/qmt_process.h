#pragma once

// Runs the real qmt program as a child of the test, inside the tool
// namespace, with its own configuration folder and, through the environment,
// scaled time.

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct QmtResult {
  int status = -1;  // exit status, 128 + signal when killed, -1 not started
  std::string out;
  std::string err;
};

class QmtProcess {
 public:
  QmtProcess() = default;
  ~QmtProcess();
  QmtProcess(const QmtProcess&) = delete;
  QmtProcess& operator=(const QmtProcess&) = delete;

  // Starts qmt with args; configHome becomes XDG_CONFIG_HOME; stdinText is
  // written to its standard input, which is then closed. environment holds
  // further "NAME=value" entries.
  bool Start(const std::vector<std::string>& args, const std::string& configHome,
             const std::string& stdinText = std::string(),
             const std::vector<std::string>& environment = {});
  // Reads until text stands in standard output or standard error (a line of
  // either, or a progress bar redrawn in place); false on time-out (real ms)
  // or end of output.
  bool WaitForOutput(const std::string& text, int timeoutMs);
  // The same for standard error.
  bool WaitForError(const std::string& text, int timeoutMs);
  // Waits until qmt takes signal itself (caught, or blocked for its waiting
  // thread) and holds a UDP socket (its probes or search have begun): the
  // moment a stop by that signal is meant to meet. False on time-out (real
  // ms) or when qmt ended.
  bool WaitUntilTakingWithSocket(int signal, int timeoutMs);
  void Signal(int signal);
  // Waits for the end (killing it after timeoutMs) and returns everything.
  QmtResult Finish(int timeoutMs);

 private:
  bool ReadSome(int timeoutMs);
  bool WaitForLine(const std::string& stream, size_t& scanned, const int& fd,
                   const std::string& text, int timeoutMs);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  QmtResult result_;
  size_t scanned_ = 0;
  size_t scannedErr_ = 0;
};

// The program in the build tree.
std::string QmtPath();

// Starts, waits and collects in one call.
QmtResult RunQmt(const std::vector<std::string>& args, const std::string& configHome,
                 const std::string& stdinText = std::string(), int timeoutMs = 60000,
                 const std::vector<std::string>& environment = {});

// The environment entry that scales qmt's waits and time-outs.
std::string TimeScaleEntry(const std::string& scale);

}  // namespace clitest
