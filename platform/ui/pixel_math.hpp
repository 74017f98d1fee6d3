#pragma once
// Arithmetic on premultiplied 32-bit pixels (0xAARRGGBB), rounded as Qt's own blends round it,
// so that what is put on screen by hand matches what Qt draws.

#include <cstdint>

namespace tandor::ui {

// Each channel of `x` times a/255, rounded.
inline std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ffu) * a;
  t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return x | t;
}

// `over` laid on `under`.
inline std::uint32_t source_over(std::uint32_t under, std::uint32_t over) {
  return over + byte_mul(under, 255 - (over >> 24));
}

// One line of what shows: `over` (may be null for nothing) laid on `under`, in one pass, into
// `out`. `fill` is or-ed in, for a target whose pixels must all be opaque.
void compose_line(std::uint32_t* out, const std::uint32_t* under, const std::uint32_t* over, int n, std::uint32_t fill);

}  // namespace tandor::ui
