#pragma once

#include <mutex>

class CCliWindowLink;

// Ctrl-C for the whole run. SIGINT is blocked in every thread (call Start
// before any other thread exists) and taken by one thread with sigwait, so
// no system call of the engine is interrupted. While a receiver is set, a
// first SIGINT is posted to it as kCliInterruptMessage; without one, or at a
// second SIGINT, the program restores the terminal and ends with status 130.
class CInterruptWatch {
 public:
  static bool Start();
  static void SetReceiver(CCliWindowLink* receiver);

 private:
  static void Watch();
  // Held while posting, so a receiver is never used after SetReceiver
  // replaced it.
  static std::mutex lock_;
  static CCliWindowLink* receiver_;
  static bool posted_;  // the receiver has its one interrupt
};
