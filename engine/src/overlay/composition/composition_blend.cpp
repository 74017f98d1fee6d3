/*
 * Lays a composed overlay onto the pixels of one video frame. Each rectangle's buffer is mapped,
 * placed and clipped in target pixels, then resolved into a BlendRegion: its own pixels, a
 * one-colour-per-row or one-row strip, or a stretched copy from BlendCache. That region goes to a
 * callback that blends it into packed RGB here or through YuvBlender, so placement and stretching
 * are shared by both. Formats neither path takes go to GStreamer with moved copies of the
 * rectangles. Rectangles are blended in composition order, and regions point into mapped or
 * temporary memory, so a callback must finish with one before it returns.
 */
#include "engine/src/overlay/composition/composition_blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/src/overlay/composition/blend_arithmetic.hpp"
#include "engine/src/overlay/composition/yuv_blend.hpp"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tandor::engine::overlay {
namespace {

// Entry i of an order names the B, G, R, A source byte that target byte i takes, so this one means
// no reordering.
constexpr std::array<std::uint8_t, 4> kIdentity{0, 1, 2, 3};

// Premultiplied source pixels over target pixels of the same byte order, the source first
// weighed by `global` (0 to 255). Alpha is the last byte of each pixel, or the first.
void over_pixels(std::uint8_t* dst, const std::uint8_t* src, std::int32_t count, std::uint32_t global,
                 bool alpha_first) {
  // The index is shared: the vector loop takes groups of four and the scalar loop finishes the
  // zero to three pixels left.
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i weight = _mm_set1_epi16(static_cast<short>(global));
  for (; i + 4 <= count; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    // Four wholly zero pixels change nothing, so the target is not even read. All bytes are
    // tested, not just alpha, because a premultiplied pixel with zero alpha and some colour still
    // adds light.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) == 0xFFFF) continue;
    if (global != 255) s = weigh_bytes(s, weight);
    // Alpha is moved to the low byte of each 32-bit pixel, then the two shifts copy it into all
    // four bytes: 0x80 becomes 0x8080, then 0x80808080.
    __m128i a = alpha_first ? _mm_and_si128(s, _mm_set1_epi32(0xFF)) : _mm_srli_epi32(s, 24);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    // Flipping every bit of a byte gives 255 minus it, the share of the target that stays.
    const __m128i inverse = _mm_xor_si128(a, ones);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    // Source 128 with alpha 128 over a target of 200: 200 x 127 / 255 rounds to 100, and the sum
    // is 228. The add saturates, so rounding or a colour above its alpha cannot wrap round to
    // dark.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_adds_epu8(s, mul_bytes_div255(d, inverse)));
  }
#endif
  for (; i < count; ++i) {
    const std::uint8_t* s = src + 4 * i;
    std::uint8_t* d = dst + 4 * i;
    const std::uint32_t raw = alpha_first ? s[0] : s[3];
    if (raw == 0 && s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) continue;
    // Alpha must be weighed like the colours, or the target would be dimmed by the full alpha
    // under a faded source. Raw 200 at weight 128 gives 100.
    const std::uint32_t alpha = global == 255 ? raw : div255(raw * global);
    const std::uint32_t inverse = 255 - alpha;
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t sc = global == 255 ? s[c] : div255(s[c] * global);
      d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sc + div255(d[c] * inverse)));
    }
  }
}

// inverse / 255 as a 16-bit fraction, for a multiply that keeps the high 16 bits. Inverse 127
// gives 32639, which turns 200 into 99. Inverse 255 would give 65536, which does not fit, so it is
// capped at 65535; even then 200 comes out as 199.
std::uint16_t keep_factor(std::uint32_t inverse) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, (inverse * 65536 + 127) / 255));
}

#if defined(__x86_64__)
// The same on eight pixels a step, where the processor has AVX2; returns how many it did.
__attribute__((target("avx2"))) std::int32_t over_colour_wide(std::uint8_t* dst, std::uint32_t packed,
                                                              std::uint16_t keep, std::int32_t count) {
  const __m256i source = _mm256_set1_epi32(static_cast<int>(packed));
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(keep));
  const __m256i zero = _mm256_setzero_si256();
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * i));
    // Unpacking and packing both work within each 128-bit half, so the pixels come back in their
    // original order without a permute. The high half of each 16-bit product is the byte times
    // keep / 65536.
    const __m256i kept = _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(d, zero), factor),
                                             _mm256_mulhi_epu16(_mm256_unpackhi_epi8(d, zero), factor));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_adds_epu8(source, kept));
  }
  // The caller goes on from this index with the narrower steps; up to seven pixels are left.
  return i;
}
#endif

// One premultiplied colour (already in target order) over `count` target pixels. The shade runs
// through here for a third of a 1080p frame, so the kept part is a single multiply per lane
// (within one step of exact, rounding down).
void over_colour(std::uint8_t* dst, std::array<std::uint8_t, 4> colour, std::uint8_t alpha, std::int32_t count) {
  // Besides saving work, this keeps a clear colour from changing the target: the capped keep
  // factor would lower nonzero bytes by one.
  if (alpha == 0 && colour == std::array<std::uint8_t, 4>{}) return;
  const std::uint32_t inverse = 255u - alpha;
  std::int32_t i = 0;
#if defined(__x86_64__)
  // The three loops continue from one index. A run of 15 pixels takes eight here, four in the SSE2
  // loop and three in the scalar one.
  if (has_avx2()) {
    std::uint32_t packed = 0;
    std::memcpy(&packed, colour.data(), 4);
    i = over_colour_wide(dst, packed, keep_factor(inverse), count);
  }
#endif
#if defined(__SSE2__)
  std::uint32_t packed = 0;
  std::memcpy(&packed, colour.data(), 4);
  const __m128i source = _mm_set1_epi32(static_cast<int>(packed));
  const __m128i keep = _mm_set1_epi16(static_cast<short>(keep_factor(inverse)));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    const __m128i kept = _mm_packus_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(d, zero), keep),
                                          _mm_mulhi_epu16(_mm_unpackhi_epi8(d, zero), keep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_adds_epu8(source, kept));
  }
#endif
  // The tail rounds to nearest where the vector steps round down, so its bytes can be one higher
  // than theirs for the same input.
  for (; i < count; ++i) {
    std::uint8_t* d = dst + 4 * i;
    for (int c = 0; c < 4; ++c) {
      d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, colour[static_cast<std::size_t>(c)] + div255(d[c] * inverse)));
    }
  }
}

// With the RGBA order {2, 1, 0, 3}, the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
std::array<std::uint8_t, 4> reorder(const std::uint8_t* bgra, const std::array<std::uint8_t, 4>& order) {
  return {bgra[order[0]], bgra[order[1]], bgra[order[2]], bgra[order[3]]};
}

// All four bytes are scaled, alpha too, so the colour stays premultiplied.
std::array<std::uint8_t, 4> weighed(std::array<std::uint8_t, 4> bgra, std::uint32_t global) {
  if (global == 255) return bgra;
  for (std::uint8_t& c : bgra) c = static_cast<std::uint8_t>(div255(c * global));
  return bgra;
}

// Where target index i of `to` samples stretched from `from` falls between two source samples.
// The ends meet the ends, as in GStreamer's own stretch, so a layer looks as it did when the
// overlay element blended it.
struct Tap {
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::uint32_t weight = 0;  // of the second, out of 256
};
Tap tap(std::int32_t i, std::int32_t from, std::int32_t to) {
  // One source sample leaves nothing to mix, and one target sample would divide by zero below;
  // both take sample 0 with no second share.
  if (to <= 1 || from <= 1) return {};
  // Positions are 16.16 fixed point, in 64 bits so that large sizes do not overflow. Taking one
  // off the step keeps the last index just short of the last sample. From 3 to 5 samples the step
  // is 32767; index 4 lands at 131068, which is sample 1 with weight 255 towards sample 2.
  const std::int64_t step = (std::int64_t{from - 1} << 16) / (to - 1) - 1;
  const std::int64_t at = std::max<std::int64_t>(step, 0) * i;
  const auto first = static_cast<std::int32_t>(at >> 16);
  // The second sample is held at the last one, so a tap never reads past the source.
  return {first, std::min(first + 1, from - 1), static_cast<std::uint32_t>((at & 0xFFFF) >> 8)};
}

// The weights add up to 256 and 128 rounds the shift: 100 and 200 at weight 64 give 125. Inputs
// are premultiplied, so clear pixels do not bleed their colour into an edge.
std::array<std::uint8_t, 4> mix(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t weight) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((a[c] * (256 - weight) + b[c] * weight + 128) >> 8);
  return out;
}

// The source's layout, as the rectangle's pixel buffer carries it.
struct Source {
  // Both pointers are borrowed. The pixels must outlive every use of at(), while place() reads
  // just the width and height and so also works with null pixels.
  GstBuffer* buffer = nullptr;
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    return pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
  }
  // The scan stops at the first pixel that differs from the start of its row, so ordinary pictures
  // usually leave early. A layer one pixel wide passes without a comparison.
  bool rows_uniform() const {  // every row one colour: the picture changes only downwards
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 1; x < width; ++x) {
        if (std::memcmp(at(x, y), at(0, y), 4) != 0) return false;
      }
    }
    return true;
  }
  // Each row is compared whole with the first one; a layer one row high passes at once.
  bool columns_uniform() const {  // every column one colour: the picture changes only across
    for (std::int32_t y = 1; y < height; ++y) {
      if (std::memcmp(at(0, y), at(0, 0), static_cast<std::size_t>(width) * 4) != 0) return false;
    }
    return true;
  }
};

// The rectangle's place on the target, and whether its pixels are already that size.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool exact = false;
};

Placement place(GstVideoOverlayRectangle* rectangle, const Source& source, FrameMapping m) {
  gint x = 0;
  gint y = 0;
  guint w = 0;
  guint h = 0;
  gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &w, &h);
  const float left = m.offset_x + static_cast<float>(x) * m.scale;
  const float top = m.offset_y + static_cast<float>(y) * m.scale;
  const float right = m.offset_x + static_cast<float>(x + static_cast<gint>(w)) * m.scale;
  const float bottom = m.offset_y + static_cast<float>(y + static_cast<gint>(h)) * m.scale;
  Placement p;
  // The edges are rounded, not the sizes, so neighbours that share an edge still meet after
  // scaling. At scale 1.5, x 1 to 2 becomes 2 to 3 and x 2 to 3 becomes 3 to 5.
  p.x = static_cast<std::int32_t>(std::lround(left));
  p.y = static_cast<std::int32_t>(std::lround(top));
  // At least one pixel remains, so a thin layer does not vanish when scaled down.
  p.width = std::max<std::int32_t>(static_cast<std::int32_t>(std::lround(right)) - p.x, 1);
  p.height = std::max<std::int32_t>(static_cast<std::int32_t>(std::lround(bottom)) - p.y, 1);
  // A layer drawn at its on-screen size lands on frame pixels that were rounded: it may miss its
  // mapped size by up to one frame pixel scaled, plus the pixel its own size was rounded up by.
  const float slack = m.scale + 1.5f;
  // At scale 1.5 the slack is 3: a source 120 wide mapped to 118 counts as exact, one mapped to
  // 116 is stretched. Both directions must be within it.
  if (std::abs(static_cast<float>(source.width - p.width)) <= slack &&
      std::abs(static_cast<float>(source.height - p.height)) <= slack) {
    // The source's own size replaces the mapped one, so each source pixel covers one target pixel
    // and stays sharp. The top left corner stays where it was mapped.
    p.exact = true;
    p.width = source.width;
    p.height = source.height;
  }
  return p;
}

// Half-open bounds in target pixels, as in BlendRegion.
struct Clip {
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// A layer at x -5, 20 wide, on a target 100 wide gives 0 to 15. A layer wholly outside gives an
// end at or before its start, which empty() reports.
Clip clip(const Placement& p, std::int32_t width, std::int32_t height) {
  return {std::max(p.x, 0), std::min(p.x + p.width, width), std::max(p.y, 0), std::min(p.y + p.height, height)};
}

// The source buffer is passed for a layer's own or stretched pixels. Strips leave it null, since
// their bytes live for one call and have no lasting identity.
BlendRegion region_of(const Clip& c, const std::uint8_t* first, std::int32_t pixel_step, std::ptrdiff_t row_stride,
                      std::uint32_t global, GstBuffer* source = nullptr) {
  return {first, pixel_step, row_stride, c.x0, c.x1, c.y0, c.y1, global, source};
}

std::uint8_t* row_of(const BlendTarget& t, std::int32_t y, std::int32_t x) {
  return t.pixels + static_cast<std::ptrdiff_t>(y) * t.stride + static_cast<std::ptrdiff_t>(x) * 4;
}

bool identity(const BlendTarget& t) { return t.order == kIdentity; }

// Pixels in source order over the target; reordered through a row buffer when the target differs.
void over_row(const BlendTarget& t, std::uint8_t* dst, const std::uint8_t* src, std::int32_t count,
              std::uint32_t global, std::vector<std::uint8_t>& scratch) {
  // Without reordering the source row is blended straight from where it lies, with no copy.
  if (identity(t)) {
    over_pixels(dst, src, count, global, false);
    return;
  }
  // The caller's buffer is reused from row to row and layer to layer, so it seldom has to
  // allocate.
  scratch.resize(static_cast<std::size_t>(count) * 4);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::array<std::uint8_t, 4> p = reorder(src + 4 * i, t.order);
    std::memcpy(scratch.data() + 4 * i, p.data(), 4);
  }
  // Source byte 3 is alpha, so an order that starts with 3 puts alpha in the first byte.
  over_pixels(dst, scratch.data(), count, global, t.order[0] == 3);
}

// A region onto a packed RGB target: rows of one colour as that colour, others pixel by pixel.
void blend_rgb(const BlendTarget& t, const BlendRegion& r, std::vector<std::uint8_t>& scratch) {
  const std::int32_t count = r.x1 - r.x0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    if (r.pixel_step == 0) {
      const std::uint8_t* c = r.at(r.x0, y);
      // over_colour takes no weight, so the colour is weighed first, and its alpha is read before
      // reordering, while it is still byte 3.
      const std::array<std::uint8_t, 4> bgra = weighed({c[0], c[1], c[2], c[3]}, r.global);
      over_colour(row_of(t, y, r.x0), reorder(bgra.data(), t.order), bgra[3], count);
    } else {
      over_row(t, row_of(t, y, r.x0), r.at(r.x0, y), count, r.global, scratch);
    }
  }
}

// What one layer lays on the target, resolved into a region and handed to `lay`.
using LayRegion = std::function<void(const BlendRegion&)>;

// A strip whose colour changes only downwards: one colour per target row.
void lay_downward_strip(const Source& s, const Placement& p, const Clip& c, std::uint32_t global, const LayRegion& lay) {
  // One colour for each visible row. The vector must live until `lay` returns, as the region
  // points into it.
  std::vector<std::uint8_t> colours(static_cast<std::size_t>(c.y1 - c.y0) * 4);
  for (std::int32_t y = c.y0; y < c.y1; ++y) {
    // The tap counts from the layer's own top, not from the clipped one, so a layer partly off the
    // target keeps its gradient in place.
    const Tap k = tap(y - p.y, s.height, p.height);
    const std::array<std::uint8_t, 4> bgra = mix(s.at(0, k.first), s.at(0, k.second), k.weight);
    std::memcpy(colours.data() + static_cast<std::size_t>(y - c.y0) * 4, bgra.data(), 4);
  }
  // A pixel step of 0 repeats the colour across the row, and a row stride of 4 moves to the next
  // colour.
  lay(region_of(c, colours.data(), 0, 4, global));
}

// A strip whose colour changes only across: one stretched row laid on every target row.
void lay_across_strip(const Source& s, const Placement& p, const Clip& c, std::uint32_t global, const LayRegion& lay) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(c.x1 - c.x0) * 4);
  for (std::int32_t x = c.x0; x < c.x1; ++x) {
    const Tap k = tap(x - p.x, s.width, p.width);
    const std::array<std::uint8_t, 4> colour = mix(s.at(k.first, 0), s.at(k.second, 0), k.weight);
    std::memcpy(row.data() + static_cast<std::size_t>(x - c.x0) * 4, colour.data(), 4);
  }
  // A row stride of 0 makes every target row read this same row.
  lay(region_of(c, row.data(), 4, 0, global));
}

// Needs a source as large as the placement. The clip's distance from the placement is the first
// source pixel: clipped to 0 from x -5, reading starts at column 5.
void lay_exact(const Source& s, const Placement& p, const Clip& c, std::uint32_t global, const LayRegion& lay) {
  lay(region_of(c, s.at(c.x0 - p.x, c.y0 - p.y), 4, s.stride, global, s.buffer));
}

std::uint32_t global_weight(GstVideoOverlayRectangle* rectangle) {
  const float g = gst_video_overlay_rectangle_get_global_alpha(rectangle);
  // An alpha of 0.5 becomes 128. Anything below half a step rounds to 0, which lay_rectangle
  // skips.
  return static_cast<std::uint32_t>(std::lround(std::clamp(g, 0.0f, 1.0f) * 255.0f));
}

// Asks for premultiplied pixels with the global alpha not yet applied. Without the second flag
// GStreamer would apply it itself, and the weight would count twice.
constexpr auto kRawFlags =
    static_cast<GstVideoOverlayFormatFlags>(GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA | GST_VIDEO_OVERLAY_FORMAT_FLAG_GLOBAL_ALPHA);

void lay_rectangle(GstVideoOverlayRectangle* rectangle, FrameMapping m, std::int32_t width, std::int32_t height,
                   BlendCache& cache, const LayRegion& lay) {
  // The rectangle keeps ownership of this buffer, so it is mapped and unmapped here but not
  // unreferenced.
  GstBuffer* buffer = gst_video_overlay_rectangle_get_pixels_unscaled_raw(rectangle, kRawFlags);
  if (!buffer) return;
  GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
  // The tap and region code assumes four bytes a pixel in B, G, R, A order, so a layer in another
  // format, or an empty one, is left out.
  if (!meta || meta->format != GST_VIDEO_FORMAT_BGRA || meta->width == 0 || meta->height == 0) return;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  const Source source{buffer, map.data + meta->offset[0], static_cast<std::int32_t>(meta->width),
                      static_cast<std::int32_t>(meta->height), meta->stride[0]};
  const std::uint32_t global = global_weight(rectangle);
  const Placement p = place(rectangle, source, m);
  const Clip c = clip(p, width, height);
  // Tested before the uniformity scans and the cache, so a hidden layer costs neither. It still
  // goes on to the unmap below.
  if (global == 0 || c.empty()) {
    // nothing shows
  } else if (p.exact) {
    // The cases run from cheapest to dearest: no stretch, a strip stretched in one direction, then
    // a full stretched copy.
    lay_exact(source, p, c, global, lay);
  } else if (source.rows_uniform()) {
    lay_downward_strip(source, p, c, global, lay);
  } else if (source.columns_uniform()) {
    lay_across_strip(source, p, c, global, lay);
  } else {
    // The new Source has the stretched size and a tight stride but keeps the layer's buffer, so
    // the region still names the layer it came from.
    const std::vector<std::uint8_t>& pixels = cache.scaled(buffer, source.pixels, source.width, source.height, source.stride, p.width, p.height);
    lay_exact(Source{buffer, pixels.data(), p.width, p.height, p.width * 4}, p, c, global, lay);
  }
  // Unmapped after `lay` has returned, because an exact region points straight into the mapped
  // bytes.
  gst_buffer_unmap(buffer, &map);
}

void lay_composition(GstVideoOverlayComposition* composition, FrameMapping mapping, std::int32_t width,
                     std::int32_t height, BlendCache& cache, const LayRegion& lay) {
  const guint n = gst_video_overlay_composition_n_rectangles(composition);
  // Rectangle 0 is the bottom one, and each later one is blended over the result so far.
  for (guint i = 0; i < n; ++i) {
    lay_rectangle(gst_video_overlay_composition_get_rectangle(composition, i), mapping, width, height, cache, lay);
  }
  // Swept once per composition, after the last region has been blended, so no pixels handed out by
  // the cache are still being read.
  cache.sweep();
}

// Frames of formats no fast path takes: GStreamer blends them, with each layer moved onto these pixels.
void blend_with_gstreamer(GstVideoFrame& frame, GstVideoOverlayComposition* composition, FrameMapping mapping) {
  std::vector<RectanglePtr> moved;
  const guint n = gst_video_overlay_composition_n_rectangles(composition);
  for (guint i = 0; i < n; ++i) {
    GstVideoOverlayRectangle* rectangle = gst_video_overlay_composition_get_rectangle(composition, i);
    GstBuffer* buffer = gst_video_overlay_rectangle_get_pixels_unscaled_raw(rectangle, kRawFlags);
    GstVideoMeta* meta = buffer ? gst_buffer_get_video_meta(buffer) : nullptr;
    if (!meta) continue;
    // place() needs just the size, so the buffer is not mapped and the pixels stay null.
    const Source source{buffer, nullptr, static_cast<std::int32_t>(meta->width), static_cast<std::int32_t>(meta->height),
                        meta->stride[0]};
    const Placement p = place(rectangle, source, mapping);
    // The rectangle belongs to a composition others may hold, so a copy is moved instead. Such a
    // copy shares the pixel buffers, which keeps it cheap.
    RectanglePtr copy(gst_video_overlay_rectangle_copy(rectangle));
    gst_video_overlay_rectangle_set_render_rectangle(copy.get(), p.x, p.y, static_cast<guint>(p.width),
                                                     static_cast<guint>(p.height));
    moved.push_back(std::move(copy));
  }
  // These pointers are borrowed from `moved`, which holds the copies until the blend is done.
  std::vector<GstVideoOverlayRectangle*> raw;
  for (const RectanglePtr& r : moved) raw.push_back(r.get());
  if (CompositionPtr placed = composition_of(raw)) gst_video_overlay_composition_blend(placed.get(), &frame);
}

}  // namespace

FrameMapping map_frame_onto(float fw, float fh, std::int32_t tw, std::int32_t th) {
  // Written as !(x > 0) so that a NaN size is caught as well as zero and negative ones; the
  // default mapping is returned instead of dividing.
  if (!(fw > 0) || !(fh > 0) || tw <= 0 || th <= 0) return {};
  const auto w = static_cast<float>(tw);
  const auto h = static_cast<float>(th);
  // The smaller ratio fits the whole frame and the offsets centre it. 1920 x 1080 onto 1280 x 1024
  // gives a scale of 2/3, a picture 720 high, and offsets of 0 and 152.
  const float s = std::min(w / fw, h / fh);
  return {s, (w - fw * s) / 2, (h - fh * s) / 2};
}

// A format with an unused byte shares the order of its alpha twin, so that byte is blended like
// alpha. In every order alpha is first or last, which over_row relies on. No value sends the frame
// to another path.
std::optional<std::array<std::uint8_t, 4>> blend_order_of(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA: return std::array<std::uint8_t, 4>{0, 1, 2, 3};
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA: return std::array<std::uint8_t, 4>{2, 1, 0, 3};
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB: return std::array<std::uint8_t, 4>{3, 2, 1, 0};
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_ABGR: return std::array<std::uint8_t, 4>{3, 0, 1, 2};
    default: return std::nullopt;
  }
}

const std::vector<std::uint8_t>& BlendCache::scaled(GstBuffer* source, const std::uint8_t* pixels, std::int32_t sw,
                                                    std::int32_t sh, std::int32_t stride, std::int32_t w,
                                                    std::int32_t h) {
  // The key holds the buffer and the target size, not the contents, so a buffer's pixels must not
  // change while its copy is kept. A hit returns without reading them.
  const ScaledKey key{source, w, h};
  if (std::vector<std::uint8_t>* kept = scaled_.find(key)) return *kept;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(w) * h * 4);
  const Source s{source, pixels, sw, sh, stride};
  // The column taps are the same for every row, so they are worked out once per copy.
  std::vector<Tap> columns;
  columns.reserve(static_cast<std::size_t>(w));
  for (std::int32_t x = 0; x < w; ++x) columns.push_back(tap(x, sw, w));
  for (std::int32_t y = 0; y < h; ++y) {
    const Tap row = tap(y, sh, h);
    std::uint8_t* out = copy.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (std::int32_t x = 0; x < w; ++x) {
      const Tap& col = columns[static_cast<std::size_t>(x)];
      // Bilinear: the two source rows are each mixed across, then the results are mixed downwards
      // by the row's weight.
      const std::array<std::uint8_t, 4> top = mix(s.at(col.first, row.first), s.at(col.second, row.first), col.weight);
      const std::array<std::uint8_t, 4> bottom =
          mix(s.at(col.first, row.second), s.at(col.second, row.second), col.weight);
      const std::array<std::uint8_t, 4> p = mix(top.data(), bottom.data(), row.weight);
      std::memcpy(out + static_cast<std::size_t>(x) * 4, p.data(), 4);
    }
  }
  return scaled_.keep(key, std::move(copy));
}

// Both stores are swept together, whichever kind of target the composition was laid on.
void BlendCache::sweep() {
  yuv_samples_.sweep();
  scaled_.sweep();
}

void blend_composition(const BlendTarget& target, GstVideoOverlayComposition* composition, FrameMapping mapping,
                       BlendCache& cache) {
  // With nothing to blend, or nowhere to put it, the cache is not swept either.
  if (!composition || !target.pixels) return;
  std::vector<std::uint8_t> scratch;
  lay_composition(composition, mapping, target.width, target.height, cache,
                  [&](const BlendRegion& r) { blend_rgb(target, r, scratch); });
}

void blend_composition_into_frame(GstVideoFrame& frame, GstVideoOverlayComposition* composition, float fw, float fh,
                                  BlendCache& cache) {
  if (!composition) return;
  const std::int32_t width = GST_VIDEO_FRAME_WIDTH(&frame);
  const std::int32_t height = GST_VIDEO_FRAME_HEIGHT(&frame);
  // fw and fh are the size the composition was laid out for, which may differ from this frame's;
  // rectangles are mapped from one to the other.
  const FrameMapping mapping = map_frame_onto(fw, fh, width, height);
  const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(&frame);
  if (auto order = blend_order_of(format)) {
    // Packed RGB keeps all its bytes in plane 0, so this one pointer and stride describe the whole
    // picture.
    const BlendTarget target{static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), width, height,
                             GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), *order};
    blend_composition(target, composition, mapping, cache);
  } else if (blends_as_yuv(format)) {
    // One blender serves all the layers of the composition and borrows the cache's samples, so the
    // cache must outlive it.
    YuvBlender yuv(frame, &cache.yuv_samples());
    lay_composition(composition, mapping, width, height, cache, [&](const BlendRegion& r) { yuv.blend(r); });
  } else {
    // This path stretches nothing itself, so the cache is neither used nor swept.
    blend_with_gstreamer(frame, composition, mapping);
  }
}

}  // namespace tandor::engine::overlay
