#pragma once
// A 64-bit digest fed value by value through the one mixer (common/hash_mix). Each value is one
// or more whole words and a text gives its length first, so two different sequences of values
// read in one fixed order never feed the same words. Inline: layout and paint feed it for every
// node of a frame.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/hash_mix.hpp"

namespace tandor {

class DigestFeed {
 public:
  void number(std::uint64_t value) { hash_ = hash_mix(hash_, value); }
  // Its bits: -0 and 0 differ, as do the NaNs.
  void real(float value) { number(std::bit_cast<std::uint32_t>(value)); }
  void flag(bool value) { number(value ? 1 : 0); }
  template <class E>
    requires std::is_enum_v<E>
  void choice(E value) {
    number(static_cast<std::uint64_t>(value));
  }
  void text(std::string_view value) {
    number(value.size());
    std::size_t at = 0;
    for (; at + 8 <= value.size(); at += 8) number(word_at(value.data() + at, 8));
    if (at < value.size()) number(word_at(value.data() + at, value.size() - at));
  }
  // Spread over all bits, so that its low bits may index a table.
  std::uint64_t value() const { return hash_finish(hash_); }

 private:
  static std::uint64_t word_at(const char* bytes, std::size_t size) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, size);
    return word;
  }
  std::uint64_t hash_ = kHashSeed;
};

}  // namespace tandor
