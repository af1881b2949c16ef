#pragma once

#include <cstdint>
#include <string>

// An IPv4 address (host byte order) as "%u.%u.%u.%u", highest byte first.
void FormatIPAddress(uint32_t address, char (&text)[16]);
std::string FormatIPAddress(uint32_t address);
