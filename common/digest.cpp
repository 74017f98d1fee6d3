/*
 * Hashes bytes through OpenSSL, either in one call or piece by piece through a context the stream
 * owns. A stream is initialised by its constructor, fed by update and closed by finish_hex, after
 * which it takes no more input. A failure reported by OpenSSL ends the process, so callers have no
 * error to handle.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tandor {
namespace {

// Only an allocation failure inside OpenSSL gets here, and no caller could go on without it.
[[noreturn]] void digest_failed(const char* line = "fatal: SHA-256 failed\n") {
  std::fputs(line, stderr);
  std::abort();
}

std::string to_hex(const unsigned char* digest, unsigned int size) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so byte 0xaf becomes "af" and leading zeros are kept.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    digest_failed();
  }
  return to_hex(digest.data(), digest_size);
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view bytes) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int digest_size = 0;
  // OpenSSL writes straight into the 20-byte result, so the reported size must fill it exactly.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha1(), nullptr) != 1 ||
      digest_size != digest.size()) {
    digest_failed("fatal: SHA-1 failed\n");
  }
  return digest;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  // The short-circuit keeps a null context from reaching the init call.
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256Stream::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &digest_size) != 1) digest_failed();
  return to_hex(digest.data(), digest_size);
}

}  // namespace tandor
