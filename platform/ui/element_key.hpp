#pragma once
// Keys of per-element state: a 64-bit digest of the path of element ids (child positions for
// elements without an id). Digests keep a frame of thousands of elements free of string
// building; two different paths meet with a chance of about one in 2^64.

#include <cstdint>
#include <string_view>

namespace tandor::ui {

using ElementKey = std::uint64_t;

// FNV-1a over the text, then folded into the parent's key.
inline ElementKey key_of(ElementKey parent, std::string_view part) {
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : part) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::uint64_t x = parent ^ (h + 0x9e3779b97f4a7c15ULL + (parent << 6) + (parent >> 2));
  // A final mix so that nearby inputs spread over all bits.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

inline ElementKey key_of_index(ElementKey parent, std::size_t index) {
  char digits[24];
  std::size_t n = 0;
  digits[n++] = '#';
  char tmp[20];
  std::size_t k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index > 0);
  while (k > 0) digits[n++] = tmp[--k];
  return key_of(parent, std::string_view(digits, n));
}

}  // namespace tandor::ui
