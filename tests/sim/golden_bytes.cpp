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

Bytes Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

uint32_t ReadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Bytes TransferRequest(uint32_t command, const Bytes& payload, uint32_t commandLength) {
  return Cat({Hex("21 42 00 01 80 12 21 18"), Be32(commandLength), Zeros(12), Be32(command),
              Be32(0), Be32(uint32_t(payload.size())), payload});
}

std::string Quoted(const std::string& reply, const std::string& marker) {
  size_t at = reply.find(marker);
  if (at == std::string::npos) return "<none>";
  size_t open = reply.find('"', at + marker.size());
  if (open == std::string::npos) return "<none>";
  size_t close = reply.find('"', open + 1);
  return reply.substr(open + 1, close == std::string::npos ? close : close - open - 1);
}

}  // namespace simtest
