#pragma once

#include <string.h>

#include <cstddef>
#include <string>

// Passwords and the texts made from them are wiped when they are no longer
// needed, so they linger neither in freed memory nor in a core file.
// explicit_bzero is not dropped by the optimiser as a dead store.
namespace platform {

inline void Wipe(void* data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

// Zeroes a fixed text field or buffer in full.
template <size_t N>
void Wipe(char (&field)[N]) {
  Wipe(field, N);
}

// Zeroes the text and empties it.
inline void Wipe(std::string& secret) {
  Wipe(secret.data(), secret.size());
  secret.clear();
}

}  // namespace platform
