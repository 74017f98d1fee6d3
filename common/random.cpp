/*
 * Turns kernel random bytes into unbiased numbers and strings. symbols takes one index per
 * character from uniform, which draws eight bytes per attempt through fill_bytes.
 */
#include "common/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace tandor::random {

void fill_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop advances by what arrived.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the system random source failed\n", stderr);
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint64_t uniform(std::uint64_t bound) {
  // Reject the top partial range so every value is equally likely.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::uint64_t v;
    fill_bytes(&v, sizeof v);
    // For bound 62 the limit is 2^64 - 16, a multiple of 62, so just the top 16 values are drawn
    // again.
    if (v < limit) return v % bound;
  }
}

std::string symbols(std::string_view alphabet, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out += alphabet[uniform(alphabet.size())];
  return out;
}

}  // namespace tandor::random
