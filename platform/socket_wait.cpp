/*
 * Turns an absolute deadline into poll time-outs, working out what is left before each try; the
 * one-descriptor form only adds its milliseconds to the current time.
 */
#include "platform/socket_wait.h"

#include <cerrno>
#include <climits>

#include "platform/time_scale.h"

namespace platform {

int PollUntil(pollfd* entries, size_t count, uint64_t deadlineMs) {
  ScopedWaitRecord record;
  for (;;) {
    const uint64_t now = MonotonicMs();
    const uint64_t left = now >= deadlineMs ? 0 : deadlineMs - now;
    // Clamped because poll takes an int, and a negative time-out waits without end.
    const int timeout = static_cast<int>(left > INT_MAX ? INT_MAX : left);
    const int ready = poll(entries, static_cast<nfds_t>(count), timeout);
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
  }
}

int PollFor(int fd, short events, uint32_t ms) {
  pollfd entry{fd, events, 0};
  const int ready = PollUntil(&entry, 1, MonotonicMs() + ms);
  return ready > 0 ? entry.revents : ready;
}

}  // namespace platform
