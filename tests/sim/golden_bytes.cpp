#include "tests/sim/golden_bytes.h"

#include <cassert>
#include <cstdlib>

namespace simtest {

Bytes Hex(const std::string& pairs) {
  Bytes out;
  std::string digits;
  for (char c : pairs) {
    if (c != ' ' && c != '\n') digits += c;
  }
  assert(digits.size() % 2 == 0 && "odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

Bytes Field(const std::string& text, size_t width) {
  assert(text.size() <= width && "text wider than its field");
  Bytes out(text.begin(), text.end());
  out.resize(width, 0);
  return out;
}

Bytes Zeros(size_t count) {
  return Bytes(count, 0);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string ToString(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace simtest
