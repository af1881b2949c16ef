#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

// The one way the system waits on sockets. Deadlines are real milliseconds
// on platform::MonotonicMs (scale a nominal time-out first). A signal never
// cuts a wait short nor lengthens it: after EINTR the wait resumes with what
// is left of the same deadline.
namespace platform {

// Waits until one of the entries reports an event or the deadline passes; a
// deadline already passed looks once. Returns poll's count of ready entries
// (their revents set), 0 at the deadline, -1 on an error other than EINTR.
// Negative descriptors are skipped, so with none it only waits.
int PollUntil(pollfd* entries, size_t count, uint64_t deadlineMs);

// One descriptor for up to ms real milliseconds; 0 looks once. Returns the
// revents seen, 0 on time-out, -1 on error.
int PollFor(int fd, short events, uint32_t ms);

}  // namespace platform
