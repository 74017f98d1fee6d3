/*
 * Blends premultiplied blue, green, red, alpha regions straight onto a YUV frame, without
 * converting the frame. The constructor derives fixed-point colour weights and notes where each
 * component lies in the planes. For each plane, blend() turns region rows into scratch rows of
 * sample values and alphas, which over_bytes then lays over the frame's bytes. With a cache, those
 * rows are kept before the region's opacity is applied, so a later blend at another opacity can
 * skip the conversion. The scratch rows belong to the blender, so one blender cannot run two
 * blends at once.
 */
#include "engine/src/overlay/composition/yuv_blend.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/src/overlay/composition/blend_arithmetic.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tandor::engine::overlay {
namespace {

// A 16.16 fixed-point weight. The cast truncates toward zero, so the half added for rounding takes
// the sign of the weight.
std::int32_t fixed(double weight) { return static_cast<std::int32_t>(weight * 65536.0 + (weight < 0 ? -0.5 : 0.5)); }

#if defined(__x86_64__)
// a x b / 255, rounded, on sixteen 16-bit lanes holding bytes.
__attribute__((target("avx2"))) inline __m256i mul_div255_wide(__m256i a, __m256i b) {
  // Exact rounding without a division: p = ab + 128, then (p + (p >> 8)) >> 8. For 200 x 128, p =
  // 25728 and the result is 100. The largest sum is 65407, which still fits an unsigned 16-bit
  // lane.
  const __m256i p = _mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(p, _mm256_srli_epi16(p, 8)), 8);
}

// Bytes times weight / 255.
__attribute__((target("avx2"))) inline __m256i weigh_wide(__m256i v, __m256i weight) {
  // Unpacking and packing both work within 128-bit halves, so the bytes come back in their own
  // order without a permute.
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packus_epi16(mul_div255_wide(_mm256_unpacklo_epi8(v, zero), weight),
                             mul_div255_wide(_mm256_unpackhi_epi8(v, zero), weight));
}

// The kernel below on 32 bytes a step, where the processor has AVX2; returns how many it did.
__attribute__((target("avx2"))) std::int32_t over_bytes_wide(std::uint8_t* dst, const std::uint8_t* value,
                                                             const std::uint8_t* alpha, std::int32_t count,
                                                             std::uint32_t global) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i weight = _mm256_set1_epi16(static_cast<short>(global));
  std::int32_t i = 0;
  // Only whole steps of 32 are done; the caller finishes the rest from the returned index.
  for (; i + 32 <= count; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + i));
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value + i));
    const __m256i any = _mm256_or_si256(a, v);
    // A fully transparent step leaves the frame's bytes alone and saves the store.
    if (_mm256_testz_si256(any, any)) continue;
    if (global != 255) {
      a = weigh_wide(a, weight);
      v = weigh_wide(v, weight);
    }
    // For a byte, flipping all bits is 255 - a.
    const __m256i inverse = _mm256_xor_si256(a, ones);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i kept = _mm256_packus_epi16(mul_div255_wide(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(inverse, zero)),
                                             mul_div255_wide(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(inverse, zero)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_adds_epu8(v, kept));
  }
  return i;
}
#endif

// Premultiplied samples, weighed by `global`, over the frame's: d = v + d x (255 - a) / 255.
void over_bytes(std::uint8_t* dst, const std::uint8_t* value, const std::uint8_t* alpha, std::int32_t count,
                std::uint32_t global) {
  // Each stage goes on from where the one before stopped: with AVX2, 60 bytes split into 32, then
  // 16, then 12 one by one.
  std::int32_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = over_bytes_wide(dst, value, alpha, count, global);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i weight = _mm_set1_epi16(static_cast<short>(global));
  for (; i + 16 <= count; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, v), zero)) == 0xFFFF) continue;
    if (global != 255) {
      a = weigh_bytes(a, weight);
      v = weigh_bytes(v, weight);
    }
    const __m128i inverse = _mm_xor_si128(a, ones);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(v, mul_bytes_div255(d, inverse)));
  }
#endif
  for (; i < count; ++i) {
    // Also passes over bytes that no component wrote. In YUY2, a region of pixel 0 alone touches
    // bytes 0, 1 and 3; byte 2 is the next pixel's luma and has to stay.
    if (alpha[i] == 0 && value[i] == 0) continue;
    const std::uint32_t a = global == 255 ? alpha[i] : div255(alpha[i] * global);
    const std::uint32_t v = global == 255 ? value[i] : div255(value[i] * global);
    // With v = 50, a = 128 and 200 in the frame, 200 x 127 / 255 rounds to 100 and the result is
    // 150. The cap catches sums that rounding carries past 255.
    dst[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, v + div255(dst[i] * (255u - a))));
  }
}

// `shift` is the base-two logarithm of the number of pixels summed, so the same step that drops
// the fixed-point fraction also averages them. The added term is half a unit for rounding. Opaque
// white in limited range gives luma 219 + 16 = 235; at alpha 128 it gives 118, already
// premultiplied.
std::uint8_t sample_value(const SampleWeights& w, std::int32_t b, std::int32_t g, std::int32_t r, std::int32_t a,
                          std::int32_t shift) {
  const std::int32_t dot = w[0] * b + w[1] * g + w[2] * r + w[3] * a + (1 << (15 + shift));
  return static_cast<std::uint8_t>(std::clamp(dot >> (16 + shift), 0, 255));
}

}  // namespace

// The formats the blender can take: 8 bits a sample, chroma two pixels wide and one or two rows
// tall. The pair size in fill_row and the shifts in fill_samples rely on this, so a format with
// wider subsampling or deeper samples needs more than a new case here.
bool blends_as_yuv(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21:
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY:
    case GST_VIDEO_FORMAT_YVYU: return true;
    default: return false;
  }
}

YuvWeights yuv_weights(const GstVideoInfo& info) {
  // These stand when the frame's matrix yields no coefficients.
  gdouble kr = 0.299;
  gdouble kb = 0.114;
  gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
  const double kg = 1.0 - kr - kb;
  gint offset[GST_VIDEO_MAX_COMPONENTS] = {};
  gint scale[GST_VIDEO_MAX_COMPONENTS] = {};
  gst_video_color_range_offsets(info.colorimetry.range, info.finfo, offset, scale);
  // Y' = Kr R + Kg G + Kb B; every term is weighed by alpha already, the offsets by alpha here.
  const double sy = scale[0] / 255.0;
  // B - Y reaches 1 - Kb at most, so dividing by twice that scales the difference to plus or minus
  // one half. In limited range, opaque blue gets 224 / 2 + 128 = 240.
  const double su = scale[1] / 255.0 / (2.0 * (1.0 - kb));
  const double sv = scale[2] / 255.0 / (2.0 * (1.0 - kr));
  YuvWeights w;
  // Entries follow the pixel's byte order: blue, green, red, alpha. The offset hangs on alpha, so
  // a transparent pixel contributes nothing at all.
  w.y = {fixed(sy * kb), fixed(sy * kg), fixed(sy * kr), fixed(offset[0] / 255.0)};
  w.u = {fixed(su * (1.0 - kb)), fixed(-su * kg), fixed(-su * kr), fixed(offset[1] / 255.0)};
  w.v = {fixed(-sv * kb), fixed(-sv * kg), fixed(sv * (1.0 - kr)), fixed(offset[2] / 255.0)};
  return w;
}

// Keeps raw plane pointers, so the frame must stay mapped while the blender is in use. The cache
// may be null.
YuvBlender::YuvBlender(GstVideoFrame& frame, YuvSampleCache* cache)
    : weights_(yuv_weights(frame.info)),
      format_(GST_VIDEO_FRAME_FORMAT(&frame)),
      cache_(cache),
      width_(GST_VIDEO_FRAME_WIDTH(&frame)),
      height_(GST_VIDEO_FRAME_HEIGHT(&frame)) {
  const GstVideoFormatInfo* f = frame.info.finfo;
  // Components point into this object's own weights, so those pointers hold only while the object
  // stays where it is.
  const SampleWeights* by_component[] = {&weights_.y, &weights_.u, &weights_.v};
  planes_.resize(GST_VIDEO_FRAME_N_PLANES(&frame));
  for (std::size_t p = 0; p < planes_.size(); ++p) {
    planes_[p].data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
    planes_[p].stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
  }
  // Components are filed under the plane that holds them: I420 has one in each plane, NV12 has
  // both chroma components in the second, YUY2 has all three in one. Components sharing a plane
  // have the same vertical subsampling here, so setting it again does no harm.
  for (int c = 0; c < 3; ++c) {
    Plane& plane = planes_[static_cast<std::size_t>(GST_VIDEO_FORMAT_INFO_PLANE(f, c))];
    plane.h_sub = GST_VIDEO_FORMAT_INFO_H_SUB(f, c);
    plane.components.push_back(Component{by_component[c], static_cast<std::int32_t>(GST_VIDEO_FORMAT_INFO_POFFSET(f, c)),
                                         GST_VIDEO_FORMAT_INFO_PSTRIDE(f, c), GST_VIDEO_FORMAT_INFO_W_SUB(f, c)});
  }
}

// One plane row's samples of the region's pixels [from, to): a sample of several pixels takes
// their sum, what the layer leaves of them counted as transparent, over the pixels it has inside
// the frame.
void YuvBlender::fill_samples(const Plane& plane, const BlendRegion& r, Rows rows, std::int32_t from, std::int32_t to,
                              std::int32_t span_begin) {
  for (const Component& c : plane.components) {
    const SampleWeights& w = *c.weights;
    // Shifted back by the span's start, so samples can be indexed by their byte position in the
    // full plane row.
    std::uint8_t* values = values_.data() + c.offset - span_begin;
    std::uint8_t* alphas = alphas_.data() + c.offset - span_begin;
    const std::int32_t k0 = from >> c.w_sub;
    // Rounds outwards to every sample touched: pixels 3 to 5 at half width give samples 1 and 2.
    const std::int32_t k1 = ((to - 1) >> c.w_sub) + 1;
    if (c.w_sub == 0 && rows.in_frame == 1) {  // one pixel a sample
      const std::uint8_t* p = r.at(from, rows.first);
      for (std::int32_t k = k0; k < k1; ++k, p += r.pixel_step) {
        values[k * c.step] = sample_value(w, p[0], p[1], p[2], p[3], 0);
        alphas[k * c.step] = p[3];
      }
      continue;
    }
    for (std::int32_t k = k0; k < k1; ++k) {
      const std::int32_t left = k << c.w_sub;
      const std::int32_t right = (k + 1) << c.w_sub;
      // Counts only pixels inside the frame. In a frame 5 wide, the last chroma sample has one
      // column and is not averaged with a missing neighbour.
      const std::int32_t shift = (std::min(right, width_) - left == 2) + (rows.in_frame == 2);
      std::int32_t sum[4] = {};
      for (std::int32_t y = rows.first; y < rows.first + rows.count; ++y) {
        for (std::int32_t x = std::max(left, from); x < std::min(right, to); ++x) {
          const std::uint8_t* p = r.at(x, y);
          for (int i = 0; i < 4; ++i) sum[i] += p[i];
        }
      }
      values[k * c.step] = sample_value(w, sum[0], sum[1], sum[2], sum[3], shift);
      // One opaque pixel in a block of four gives (255 + 2) >> 2 = 64.
      alphas[k * c.step] = static_cast<std::uint8_t>((sum[3] + ((1 << shift) >> 1)) >> shift);
    }
  }
}

namespace {

// Bytes [from, to) as copies of the `size` bytes just before `from`, doubling what is copied.
void repeat_block(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to, std::size_t size) {
  // The block before `from` is the seed, and each copy takes at most what is already filled, so
  // memcpy's ranges do not overlap. A block of 2 grows to 4, 8, 16 bytes until `to` cuts it short.
  // Nothing happens when `to` is not past `from`.
  const std::size_t seed = from - size;
  std::size_t filled = size;
  while (seed + filled < to) {
    const std::size_t n = std::min(filled, to - (seed + filled));
    std::memcpy(bytes.data() + seed + filled, bytes.data() + seed, n);
    filled += n;
  }
}

}  // namespace

// A row of one colour is the same pair of pixels again and again: its ends are made sample by
// sample, the rest copied from the pair beside them (the shade covers a third of a 1080p frame).
void YuvBlender::fill_row(const Plane& plane, const BlendRegion& r, Rows rows, std::int32_t span_begin) {
  constexpr std::int32_t kPair = 2;  // the widest a chroma sample gets
  // A pixel step of zero marks a row of one colour. Under 8 pixels, the two ends could leave
  // nothing between them to copy.
  if (r.pixel_step != 0 || r.x1 - r.x0 < 4 * kPair) {
    fill_samples(plane, r, rows, r.x0, r.x1, span_begin);
  } else {
    // The head runs through the first whole pair, so the copied block holds no partly covered
    // chroma: from x0 = 3 it ends at 6, with pair 4 and 5 as the seed. The tail starts at an even
    // pixel and takes in any odd last one.
    const std::int32_t head_end = (r.x0 + 1) / kPair * kPair + kPair;
    const std::int32_t tail_begin = r.x1 / kPair * kPair - kPair;
    fill_samples(plane, r, rows, r.x0, head_end, span_begin);
    fill_samples(plane, r, rows, tail_begin, r.x1, span_begin);
    // One component is enough to size the pair, since all components of a plane advance by the
    // same bytes over two pixels: 4 in YUY2, 2 in NV12 chroma, 1 in I420 chroma.
    const Component& c = plane.components.front();
    const auto pair_bytes = static_cast<std::size_t>((kPair >> c.w_sub) * c.step);
    const auto from = static_cast<std::size_t>(head_end / kPair) * pair_bytes - static_cast<std::size_t>(span_begin);
    const auto to = static_cast<std::size_t>(tail_begin / kPair) * pair_bytes - static_cast<std::size_t>(span_begin);
    repeat_block(values_, from, to, pair_bytes);
    repeat_block(alphas_, from, to, pair_bytes);
  }
}

// Nothing here clips to the frame, so the region must already lie inside it. An empty region is
// ignored.
void YuvBlender::blend(const BlendRegion& r) {
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  std::optional<YuvSampleKey> key;
  const std::vector<YuvPlaneSamples>* kept = nullptr;
  if (cache_ && r.source) {
    // The key holds what shapes the samples, including format and weights, but not the opacity,
    // which over_bytes applies afterwards. A region without a source is not cached.
    key = YuvSampleKey{r.source, r.first, r.pixel_step, r.row_stride, r.x0, r.x1, r.y0, r.y1,
                              format_, width_, height_, weights_};
    kept = cache_->find(*key);
  }
  // Filled only when a lookup was made and missed; otherwise it stays empty and nothing is stored.
  std::vector<YuvPlaneSamples> made(kept || !key ? 0 : planes_.size());
  for (std::size_t p = 0; p < planes_.size(); ++p) {
    const Plane& plane = planes_[p];
    std::int32_t begin = INT32_MAX;
    std::int32_t end = 0;
    for (const Component& c : plane.components) {
      begin = std::min(begin, c.offset + (r.x0 >> c.w_sub) * c.step);
      // Ends just past the last sample's byte rather than after its full step, so the span does
      // not reach into bytes beyond it.
      end = std::max(end, c.offset + (((r.x1 - 1) >> c.w_sub) + 1) * c.step - c.step + 1);
    }
    const auto span = static_cast<std::size_t>(end - begin);
    const std::int32_t first_row = r.y0 >> plane.h_sub;
    const std::int32_t last_row = (r.y1 - 1) >> plane.h_sub;
    auto dst = [&](std::int32_t row) { return plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride + begin; };
    if (kept) {
      const YuvPlaneSamples& samples = (*kept)[p];
      for (std::int32_t row = first_row; row <= last_row; ++row) {
        // Kept rows are packed one span after another, starting with the plane's first touched
        // row.
        const std::size_t at = static_cast<std::size_t>(row - first_row) * span;
        over_bytes(dst(row), samples.values.data() + at, samples.alphas.data() + at, static_cast<std::int32_t>(span), r.global);
      }
      continue;
    }
    // Zeroed so that gaps between components read as transparent.
    values_.assign(span, 0);
    alphas_.assign(span, 0);
    std::optional<Source> filled;  // what the scratch row holds
    const std::int32_t tall = 1 << plane.h_sub;
    for (std::int32_t row = first_row; row <= last_row; ++row) {
      const std::int32_t top = row << plane.h_sub;
      Rows rows;
      // With half-height chroma and y0 = 5, plane row 2 covers rows 4 and 5 but takes only row 5:
      // count is 1 and in_frame 2, so the sample gets half weight. At the bottom of an odd-height
      // frame in_frame drops to 1.
      rows.first = std::max(top, r.y0);
      rows.count = std::min(top + tall, r.y1) - rows.first;
      rows.in_frame = std::min(top + tall, height_) - top;
      // Rows repeated downwards give the same samples again.
      const Source source{r.at(r.x0, rows.first), r.at(r.x0, rows.first + rows.count - 1), rows.count, rows.in_frame};
      if (filled != source) {
        if (filled) {
          std::fill(values_.begin(), values_.end(), 0);
          std::fill(alphas_.begin(), alphas_.end(), 0);
        }
        fill_row(plane, r, rows, begin);
        filled = source;
      }
      // Stored for each row, even when the scratch row was reused, because the cached path expects
      // a full set of rows.
      if (!made.empty()) {
        made[p].values.insert(made[p].values.end(), values_.begin(), values_.end());
        made[p].alphas.insert(made[p].alphas.end(), alphas_.begin(), alphas_.end());
      }
      over_bytes(dst(row), values_.data(), alphas_.data(), static_cast<std::int32_t>(span), r.global);
    }
  }
  // Handed over only after the last plane, so the cache gets complete sets.
  if (!made.empty()) cache_->keep(*key, std::move(made));
}

}  // namespace tandor::engine::overlay
