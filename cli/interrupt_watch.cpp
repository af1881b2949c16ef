#include "cli/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "cli/cli_window_link.h"

std::mutex CInterruptWatch::lock_;
CCliWindowLink* CInterruptWatch::receiver_ = nullptr;
int CInterruptWatch::posted_ = 0;

namespace {

// The terminal as it was at the start: a Ctrl-C during the password prompt
// must not leave the echo switched off.
termios g_savedTerminal{};
bool g_terminalSaved = false;
std::atomic<int> g_stopSignal{0};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* CauseOf(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "Ctrl-C";
  }
}

[[noreturn]] void EndInterrupted(int signal) {
  // Only from the foreground: in a background job tcsetattr would stop the
  // program (SIGTTOU) instead of ending it, and it has not touched the
  // terminal there anyway.
  if (g_terminalSaved && tcgetpgrp(STDIN_FILENO) == getpgrp())
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  std::fflush(stdout);
  // A terminal shows the ^C on the current line.
  if (isatty(STDERR_FILENO)) std::fputs("\n", stderr);
  std::fprintf(stderr, "qmt: stopped by %s\n", CauseOf(signal));
  std::fflush(stderr);
  _exit(128 + signal);
}

}  // namespace

bool CInterruptWatch::Start() {
  sigset_t set = StopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  g_terminalSaved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
  // Detached: it waits for signals until the process ends.
  std::thread(Watch).detach();
  return true;
}

void CInterruptWatch::SetReceiver(CCliWindowLink* receiver) {
  std::lock_guard<std::mutex> guard(lock_);
  receiver_ = receiver;
  posted_ = 0;
}

int CInterruptWatch::StopSignal() {
  return g_stopSignal.load();
}

int CInterruptWatch::ExitStatus() {
  const int signal = StopSignal();
  return 128 + (signal == 0 ? SIGINT : signal);
}

const char* CInterruptWatch::StopCause() {
  return CauseOf(StopSignal());
}

void CInterruptWatch::Watch() {
  const sigset_t set = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    std::lock_guard<std::mutex> guard(lock_);
    // The first signal stops, the second gives up on devices still being
    // brought back; a third ends at once.
    if (receiver_ == nullptr || posted_ >= kInterruptsPosted) EndInterrupted(signal);
    ++posted_;
    receiver_->Post(kCliInterruptMessage, PostedRecord());
  }
}
