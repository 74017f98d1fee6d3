#pragma once
// Keys of per-element state: a 64-bit digest of the path of element ids (child positions for
// elements without an id). Digests keep a frame of thousands of elements free of string
// building; two different paths meet with a chance of about one in 2^64.

#include <cstdint>
#include <string_view>

#include "common/digest_feed.hpp"

namespace tandor::ui {

using ElementKey = std::uint64_t;

// The text folded into the parent's key. A frame's key index takes its slots from the low bits,
// which the digest spreads.
inline ElementKey key_of(ElementKey parent, std::string_view part) {
  DigestFeed feed;
  feed.number(parent);
  feed.text(part);
  return feed.value();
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
