/*
 * Wraps an OpenSSL digest context that is fed piece by piece and can be asked for its value at any
 * point. Reset starts a new message in the same context.
 */
#include "sim/sha256.h"

#include <openssl/evp.h>

#include <cassert>

namespace sim {

CSha256::CSha256() : ctx_(EVP_MD_CTX_new()) {
  assert(ctx_ && "EVP_MD_CTX_new failed");
  Reset();
}

CSha256::~CSha256() {
  EVP_MD_CTX_free(ctx_);
}

void CSha256::Reset() {
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

void CSha256::Update(const uint8_t* data, size_t length) {
  if (length > 0) EVP_DigestUpdate(ctx_, data, length);
}

// Finalizing ends a context, so a copy is finalized and Update can go on afterwards. The 32 digest
// bytes give 64 characters; a failed allocation or copy gives an empty string.
std::string CSha256::Hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (!copy) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string hex;
  if (EVP_MD_CTX_copy_ex(copy, ctx_) && EVP_DigestFinal_ex(copy, digest, &size)) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0xF];
    }
  }
  EVP_MD_CTX_free(copy);
  return hex;
}

}  // namespace sim
