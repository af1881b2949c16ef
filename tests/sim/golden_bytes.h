#pragma once

// Hand-written wire bytes: hex pairs and fixed-width text fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// "09 6C 00 02" -> {0x09, 0x6C, 0x00, 0x02}; blanks are ignored.
Bytes Hex(const std::string& pairs);
// The text followed by zeros up to width bytes.
Bytes Field(const std::string& text, size_t width);
Bytes Zeros(size_t count);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes ToBytes(const std::string& s);
std::string ToString(const Bytes& b);
Bytes Be32(uint32_t value);
uint32_t ReadBe32(const uint8_t* p);

// A firmware transfer request as the tool lays it out: header, command part
// (command or block number), payload.
Bytes TransferRequest(uint32_t command, const Bytes& payload, uint32_t commandLength);

// What the tool takes from a web reply: the text between the first two
// double quotes after the marker; "<none>" without the marker.
std::string Quoted(const std::string& reply, const std::string& marker);

}  // namespace simtest
