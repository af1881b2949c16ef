#include "platform/ip_address.h"

#include <cstdio>

void FormatIPAddress(uint32_t address, char (&text)[16]) {
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
}

std::string FormatIPAddress(uint32_t address) {
  char text[16];
  FormatIPAddress(address, text);
  return text;
}
