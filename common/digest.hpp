#pragma once
// SHA-256 digests as the system writes them: 64 lowercase hexadecimal digits; and SHA-1, which
// the WebSocket handshake still asks for.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tandor {

std::string sha256_hex(std::string_view bytes);

std::array<std::uint8_t, 20> sha1_digest(std::string_view bytes);

// SHA-256 over input that arrives in pieces, for files that must not be held in memory whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the stream is spent afterwards.
  std::string finish_hex();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace tandor
