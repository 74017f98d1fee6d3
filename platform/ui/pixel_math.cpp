/*
 * Lays one row of premultiplied pixels over another, four at a time through byte_mul4 where SSE2
 * is there and one at a time otherwise. Both ways sort pixels into opaque, clear and blended, so
 * the row's result does not depend on which one handled a pixel.
 */
#include "platform/ui/pixel_math.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandor::ui {
namespace {

#if defined(__SSE2__)
// byte_mul for four pixels at once, each by its own `a` (in both halves of its 32 bits).
__m128i byte_mul4(__m128i x, __m128i a) {
  const __m128i rb_mask = _mm_set1_epi32(0x00ff00ff), half = _mm_set1_epi16(0x80);
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, rb_mask), a);
  __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(x, 8), a);
  // The largest sum, 65025 + 254 + 128 = 65407, still fits a 16-bit lane. For x = 200 and a = 127:
  // 25400 + 99 + 128 = 25627, and the high byte is 100.
  rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
  ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
  return _mm_or_si128(_mm_andnot_si128(rb_mask, ag), rb);
}
#endif

}  // namespace

void compose_line(std::uint32_t* out, const std::uint32_t* under, const std::uint32_t* over, int n,
                  std::uint32_t fill) {
  if (!over) {
    for (int i = 0; i < n; ++i) out[i] = under[i] | fill;
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time; most fours above are wholly clear or wholly opaque.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u)), fills = _mm_set1_epi32(static_cast<int>(fill));
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(over + i));
    auto* to = reinterpret_cast<__m128i*>(out + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), alpha)) == 0xffff) {
      // `fill` is skipped here, which changes nothing only as long as it carries alpha bits alone.
      _mm_storeu_si128(to, s);
      continue;
    }
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xffff) {
      _mm_storeu_si128(to, _mm_or_si128(u, fills));
      continue;
    }
    // An alpha of 0x80 leaves 127, spread to 0x007f007f for the 16-bit multiplies.
    __m128i a = _mm_sub_epi32(full, _mm_srli_epi32(s, 24));
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    _mm_storeu_si128(to, _mm_or_si128(_mm_add_epi32(s, byte_mul4(u, a)), fills));
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t s = over[i];
    if (s >= 0xff000000u) {
      out[i] = s;
    } else if (s == 0) {
      out[i] = under[i] | fill;
    } else {
      out[i] = source_over(under[i], s) | fill;
    }
  }
}

}  // namespace tandor::ui
