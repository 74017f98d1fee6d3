#pragma once
// The arithmetic every blend of the controls shares: x / 255 rounded, on one value and on
// eight 16-bit lanes, and whether the processor can take the wider steps.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandor::engine::overlay {

inline std::uint32_t div255(std::uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

#if defined(__SSE2__)
// a x b / 255, rounded, on eight 16-bit lanes holding bytes.
inline __m128i mul_div255(__m128i a, __m128i b) {
  __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
}
#endif

#if defined(__x86_64__)
inline bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

}  // namespace tandor::engine::overlay
