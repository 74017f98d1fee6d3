/*
 * Turns the first structure of a caps into plain numbers, derives from them the size at which the
 * picture has square pixels, and stores both in the overlay state. A side of 0 stands for unknown
 * and leaves no display size, in which case the decoded size counts.
 */
#include "engine/src/overlay/draw/overlay_caps.hpp"

#include <gst/video/video.h>

#include <numeric>

namespace tandor::engine::overlay {
namespace {

std::uint32_t positive_int(const GstStructure* s, const char* field) {
  gint value = 0;
  if (!gst_structure_get_int(s, field, &value) || value <= 0) return 0;
  return static_cast<std::uint32_t>(value);
}

DisplaySize effective(const OverlayState& s) {
  return s.display_size_valid ? DisplaySize{s.display_width, s.display_height} : DisplaySize{s.frame_width, s.frame_height};
}

}  // namespace

std::optional<OverlayCapsFacts> read_overlay_caps(const GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  OverlayCapsFacts facts;
  facts.width = positive_int(s, "width");
  facts.height = positive_int(s, "height");
  gint num = 0;
  gint den = 0;
  // A rate of 0/1, which GStreamer uses for variable rate, is kept as 0.0; only a missing field
  // leaves the rate unset.
  if (gst_structure_get_fraction(s, "framerate", &num, &den) && den != 0) {
    facts.frame_rate = static_cast<double>(num) / static_cast<double>(den);
  }
  if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &facts.par_n, &facts.par_d)) {
    facts.par_n = facts.par_d = 1;
  }
  return facts;
}

std::optional<DisplaySize> display_size_for(std::uint32_t width, std::uint32_t height, std::int32_t par_n,
                                            std::int32_t par_d) {
  if (par_n <= 0 || par_d <= 0 || width == 0 || height == 0) return std::nullopt;
  guint num = 0;
  guint den = 0;
  if (!gst_video_calculate_display_ratio(&num, &den, width, height, static_cast<guint>(par_n), static_cast<guint>(par_d), 1,
                                         1)) {
    return std::nullopt;
  }
  const guint g = std::gcd(num, den);
  if (g == 0) return std::nullopt;
  // 720 x 576 with ratio 16/15 gives 4:3. 576 divides by 3, so the height stays and the width
  // becomes 576 * 4 / 3 = 768.
  const std::uint64_t n = num / g;
  const std::uint64_t d = den / g;
  if (n == 0 || d == 0) return std::nullopt;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  if (height % d == 0) {
    w = height * n / d;
    h = height;
  } else if (width % n == 0) {
    // 720 x 480 with ratio 32/27 gives 16:9. 480 does not divide by 9 but 720 does by 16, so the
    // width stays and the height becomes 405.
    w = width;
    h = width * d / n;
  } else {
    // Neither side divides evenly: the height is kept and the width rounded down.
    w = height * n / d;
    h = height;
  }
  if (w < 1 || h < 1 || w > 2147483647 || h > 2147483647) return std::nullopt;
  return DisplaySize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<DisplaySize> apply_overlay_caps(OverlayState& s, const OverlayCapsFacts& facts, Clock::MonotonicTime now) {
  // Must be read before the fields below are overwritten.
  const DisplaySize before = effective(s);
  s.frame_width = facts.width;
  s.frame_height = facts.height;
  if (auto display = display_size_for(facts.width, facts.height, facts.par_n, facts.par_d)) {
    s.display_size_valid = true;
    s.display_width = display->width;
    s.display_height = display->height;
  } else {
    s.display_size_valid = false;
  }
  // Caps without a rate leave the earlier one standing.
  if (facts.frame_rate) s.frame_rate = facts.frame_rate;
  const DisplaySize after = effective(s);
  if (after.width == 0 || after.height == 0 || after == before) return std::nullopt;
  if (before.width == 0 && before.height == 0) advance_overlay_clock(s, now);
  // The cached composition was laid out for the old size.
  s.composition_stale = true;
  return after;
}

}  // namespace tandor::engine::overlay
