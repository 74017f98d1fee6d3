#pragma once
// The one mixer behind the process's own digests and hash keys (layout and paint digests,
// picture and text cache keys, element keys, the view and overlay fingerprints). No value of it
// is written down or sent anywhere: it may change from one build to the next.

#include <cstdint>

namespace tandor {

inline constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ULL;

// Folds one 64-bit value into `h`. The odd multiplier carries each bit of `h ^ v` up into the
// high half and the shift brings the high half down, so a change anywhere moves many bits.
constexpr std::uint64_t hash_mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

// Spreads a finished digest over all its bits: the mixer leaves the top bits of the last value
// out of the low bits, which a table indexes by.
constexpr std::uint64_t hash_finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}

}  // namespace tandor
