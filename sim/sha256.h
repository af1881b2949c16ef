#pragma once

// Streaming SHA-256, so a device never holds a whole image.

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace sim {

class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;

  void Reset();
  void Update(const uint8_t* data, size_t length);
  // Lower-case hex of everything fed since the last Reset; the running
  // digest is left as it is.
  std::string Hex() const;

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace sim
