#pragma once

#include <mutex>

class CCliWindowLink;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP for the whole run. The three are
// blocked in every thread (call Start before any other thread exists) and
// taken by one thread with sigwait, so no system call of the engine is
// interrupted. While a receiver is set, a first signal is posted to it as
// kCliInterruptMessage, so the command stops as its Stop or Cancel button
// does; without one, or at a second signal, the program restores the
// terminal and ends at once with 128 + the signal's number.
class CInterruptWatch {
 public:
  static bool Start();
  static void SetReceiver(CCliWindowLink* receiver);

  // The first signal taken (0: none yet).
  static int StopSignal();
  // 128 + StopSignal(): 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP; 130
  // when no signal was taken.
  static int ExitStatus();
  // "Ctrl-C", "SIGTERM" or "SIGHUP", for "stopped by ...".
  static const char* StopCause();

 private:
  static void Watch();
  // Held while posting, so a receiver is never used after SetReceiver
  // replaced it.
  static std::mutex lock_;
  static CCliWindowLink* receiver_;
  static constexpr int kInterruptsPosted = 2;
  static int posted_;  // interrupts the receiver has had
};
