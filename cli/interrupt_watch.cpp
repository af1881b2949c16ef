#include "cli/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "cli/cli_window_link.h"

std::mutex CInterruptWatch::lock_;
CCliWindowLink* CInterruptWatch::receiver_ = nullptr;
bool CInterruptWatch::posted_ = false;

namespace {

// The terminal as it was at the start: a Ctrl-C during the password prompt
// must not leave the echo switched off.
termios g_savedTerminal{};
bool g_terminalSaved = false;

[[noreturn]] void EndInterrupted() {
  if (g_terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  std::fflush(stdout);
  std::fputs("\nqmt: stopped by Ctrl-C\n", stderr);
  std::fflush(stderr);
  _exit(130);
}

}  // namespace

bool CInterruptWatch::Start() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  g_terminalSaved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
  // Detached: it waits for signals until the process ends.
  std::thread(Watch).detach();
  return true;
}

void CInterruptWatch::SetReceiver(CCliWindowLink* receiver) {
  std::lock_guard<std::mutex> guard(lock_);
  receiver_ = receiver;
  posted_ = false;
}

void CInterruptWatch::Watch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    if (receiver_ == nullptr || posted_) EndInterrupted();
    posted_ = true;
    receiver_->Post(kCliInterruptMessage, PostedRecord());
  }
}
