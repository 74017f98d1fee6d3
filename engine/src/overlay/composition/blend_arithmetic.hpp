#pragma once
// The arithmetic every blend of the controls shares: x / 255 rounded, on one value, on eight
// 16-bit lanes and on sixteen bytes, and whether the processor can take the wider steps.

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

// Sixteen bytes times one weight (0 to 255, in every 16-bit lane) / 255, rounded.
inline __m128i weigh_bytes(__m128i v, __m128i weight) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(mul_div255(_mm_unpacklo_epi8(v, zero), weight), mul_div255(_mm_unpackhi_epi8(v, zero), weight));
}

// Sixteen bytes times sixteen others / 255, rounded: what a pixel keeps under a source.
inline __m128i mul_bytes_div255(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(mul_div255(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                          mul_div255(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
}
#endif

#if defined(__x86_64__)
inline bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

}  // namespace tandor::engine::overlay
