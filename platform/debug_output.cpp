#include "platform/debug_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> g_enabled{true};
}

void SetDebugOutputEnabled(bool enabled) {
  g_enabled.store(enabled);
}

void DebugOutput(const char* format, ...) {
  if (!g_enabled.load()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (written < 0) return;
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  // One write per line, so lines of concurrent threads do not interleave.
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
}
