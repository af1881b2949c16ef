#include "platform/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool DisableCoreDumps() {
  rlimit none{0, 0};
  bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  // Also covers a core handler that ignores the limit (a pipe in
  // core_pattern).
  bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

}  // namespace platform
