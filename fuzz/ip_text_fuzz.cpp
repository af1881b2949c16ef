// Address texts as typed by the user or read from an address file. A valid
// result must be an address whose dotted form parses back to itself.
//
// Input: the text (cut at its first NUL, as the checker reads it).

#include <cstdio>
#include <cstring>
#include <string>

#include "discovery/unicast_ip_checker.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

int FuzzIpText(const uint8_t* data, size_t size) {
  const std::string text = fuzz::InputText(data, size);
  const uint32_t address = CUnicastIPChecker::ParseIPText(text.c_str());
  if (address == CUnicastIPChecker::kInvalidAddress) return 0;

  const size_t length = strlen(text.c_str());
  FUZZ_CHECK(length >= 7 && length <= 16, "a valid address of a length the parser refuses");
  FUZZ_CHECK(strspn(text.c_str(), "0123456789.") == length,
             "a valid address with other characters");
  char dotted[16];
  snprintf(dotted, sizeof(dotted), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
           (address >> 8) & 0xFF, address & 0xFF);
  FUZZ_CHECK(CUnicastIPChecker::ParseIPText(dotted) == address,
             "the dotted form of a parsed address parses to another");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzIpText)
