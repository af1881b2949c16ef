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
  // Status texts carry device texts, and standard error is often a terminal:
  // control bytes go out as \xNN, so a device cannot move the cursor, and the
  // line stays one line.
  char shown[sizeof(line) * 4];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      used += static_cast<size_t>(snprintf(shown + used, sizeof(shown) - used, "\\x%02x", byte));
      continue;
    }
    shown[used++] = static_cast<char>(byte);
  }
  shown[used] = '\0';
  // One write per line, so lines of concurrent threads do not interleave.
  fprintf(stderr, "%s\n", shown);
  fflush(stderr);
}
