#include "engine/src/overlay/composition/watcher_panel.hpp"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::overlay {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

float chip_width(std::uint32_t discs, bool label) {
  return 16.0f * static_cast<float>(discs - 1) + 22 + 16 + (label ? 27.0f : 0.0f);
}

bool has_text() { return overlay_font(OverlayFontKind::Regular) != nullptr; }

void draw_picture(Pixmap& target, const RosterAvatar& avatar, float cx, float cy, float side, float opacity) {
  std::optional<Pixmap> picture = Pixmap::create(kRosterAvatarSide, kRosterAvatarSide);
  if (!picture) return;
  std::uint8_t* bytes = picture->bytes();
  for (std::size_t i = 0; i < avatar.size(); i += 4) {
    bytes[i] = avatar[i + 2];
    bytes[i + 1] = avatar[i + 1];
    bytes[i + 2] = avatar[i];
    bytes[i + 3] = avatar[i + 3];
  }
  picture->changed();
  cairo_t* cr = cairo_create(target.surface());
  cairo_translate(cr, cx - side / 2, cy - side / 2);
  cairo_scale(cr, side / static_cast<double>(kRosterAvatarSide), side / static_cast<double>(kRosterAvatarSide));
  cairo_set_source_surface(cr, picture->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, opacity);
  cairo_destroy(cr);
}

Rgba tint_for(char32_t initial, float a) {
  static constexpr float tints[4][3] = {{0.48f, 0.24f, 0.17f}, {0.33f, 0.25f, 0.44f}, {0.14f, 0.36f, 0.38f}, {0.39f, 0.32f, 0.16f}};
  if (initial == 0) return {0.27f, 0.27f, 0.30f, a};
  const float* t = tints[initial % 4];
  return {t[0], t[1], t[2], a};
}

}  // namespace

ChipShape chip_shape(std::size_t others, float available, bool text) {
  const auto n = static_cast<std::uint32_t>(others);
  const std::uint32_t k = n == 0 ? 1 : std::min(n, 3u);
  auto width_for = [&](std::uint32_t j) { return chip_width(j, text && n > j); };
  std::uint32_t discs = 0;
  if (k > 1 && available >= width_for(k)) {
    discs = k;
  } else if (k == 3 && available >= width_for(2)) {
    discs = 2;
  } else if (available >= ((text && n > 1) ? 65.0f : 38.0f)) {
    discs = 1;
  }
  if (discs == 0) return {0, false, 34};
  const bool label = text && n > discs;
  return {discs, label, chip_width(discs, label)};
}

PanelRoom panel_room(float gw, float gh, bool can_share, bool text) {
  PanelRoom room;
  room.width = std::min(gw - 36, 224.0f);
  room.toggle = room.width >= 186 && gh - 174 >= 107 && can_share;
  const float toggle_h = room.toggle ? 52.0f : 0.0f;
  room.rows_that_fit = static_cast<std::uint32_t>(std::floor(std::max((gh - 174 - 30 - toggle_h) / 25, 0.0f)));
  room.possible = text && room.width >= 124 && room.rows_that_fit >= 1;
  return room;
}

std::string shorten_name(const std::string& name, float px, float max_width) {
  if (measure_text(name, px, OverlayFontKind::Regular, 0) <= max_width) return name;
  const float room = max_width - measure_text(kEllipsis, px, OverlayFontKind::Regular, 0);
  std::vector<char32_t> chars = code_points(name);
  while (!chars.empty()) {
    chars.pop_back();
    std::string prefix;
    for (char32_t c : chars) prefix += utf8_of(c);
    if (measure_text(prefix, px, OverlayFontKind::Regular, 0) <= room) return prefix + std::string(kEllipsis);
  }
  return std::string(kEllipsis);
}

void draw_avatar_disc(Pixmap& pixmap, float cx, float cy, float r, const std::optional<std::string>& name,
                      const std::optional<RosterAvatar>& avatar, float opacity) {
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  fill_circle(pixmap, cx, cy, r, panel(a));
  if (avatar) {
    draw_picture(pixmap, *avatar, cx, cy, 2 * 0.88f * r, a);
    return;
  }
  const char32_t initial = name ? name_initial(*name) : 0;
  fill_circle(pixmap, cx, cy, 0.88f * r, tint_for(initial, a));
  if (initial != 0 && has_text()) {
    const std::string letter = utf8_of(initial);
    const float px = 1.15f * r;
    const float w = measure_text(letter, px, OverlayFontKind::Bold, 0);
    draw_text(pixmap, cx - w / 2, cy + 0.71f * px / 2, letter, px, OverlayFontKind::Bold, ink(a), 0,
              static_cast<float>(pixmap.width()) + 1);
    return;
  }
  fill_circle(pixmap, cx, cy - 0.25f * r, 0.21f * r, ink(a));
  fill_rounded_rect(pixmap, cx - 0.38f * r, cy + 0.06f * r, 0.76f * r, 0.43f * r, 0.21f * r, ink(a));
}

WatcherLayers draw_watcher_chip_and_panel(const OverlayState& s, const CompositionLayout& l) {
  WatcherLayers out;
  const auto& others = s.roster->others;
  const std::size_t n = others.size();
  const float u = l.unit;
  const float e = l.render;
  const float X = l.visibility;
  const float gw = l.frame_width / u;
  const float gh = l.frame_height / u;
  const bool text = has_text();
  const PanelRoom room = panel_room(gw, gh, s.roster->can_share_profile, text);
  const float f = s.roster_tween.value_at(l.now);
  const float h7 = s.hover_tweens[7].value_at(l.now);
  const ChipShape chip = chip_shape(n, gw - 36, text);
  const float no_clip = 1e9f;

  auto name_of = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= n || !others[i]) return std::nullopt;
    return others[i]->name;
  };
  auto avatar_of = [&](std::size_t i) -> std::optional<RosterAvatar> {
    return i < s.roster_avatars.size() ? s.roster_avatars[i] : std::nullopt;
  };

  if (auto pixmap = layer_pixmap(chip.width, 34, e)) {
    const float glow = room.possible ? std::max(h7, f) : 0.0f;
    fill_rounded_rect(*pixmap, 0, 0, chip.width * e, 34 * e, 17 * e, ink(0.1f * X * glow));
    if (chip.discs > 0) {
      for (std::uint32_t j = chip.discs; j-- > 0;) {
        draw_avatar_disc(*pixmap, (16.0f * static_cast<float>(j) + 19) * e, 17 * e, 11 * e, name_of(j), avatar_of(j), X);
      }
      if (chip.count_label) {
        const std::string label = fmt::format("+{}", n - chip.discs);
        const float w = measure_text(label, 13 * e, OverlayFontKind::Bold, 0);
        draw_text(*pixmap, (chip.width - 21.5f) * e - w / 2, (17 + 4.615f) * e, label, 13 * e, OverlayFontKind::Bold,
                  ink(std::min(1.0f, X)), 0, no_clip);
      }
    } else if (text && n > 0) {
      const std::string count = fmt::format("{}", n);
      const float w = measure_text(count, 13 * e, OverlayFontKind::Bold, 0);
      draw_text(*pixmap, 17 * e - w / 2, (17 + 4.615f) * e, count, 13 * e, OverlayFontKind::Bold, ink(std::min(1.0f, X)),
                0, no_clip);
    } else {
      draw_avatar_disc(*pixmap, 17 * e, 17 * e, 11 * e, std::nullopt, std::nullopt, X);
    }
    const float x = l.frame_width - (chip.width + 18) * u;
    std::optional<ControlRect> hit;
    if (room.possible) hit = ControlRect{x, 66 * u, chip.width * u, 34 * u, ControlKind::RosterChip};
    out.chip = Layer{std::move(*pixmap), x, 66 * u, chip.width * u, 34 * u, hit};
  }

  const bool open = panel_open_target(s);
  if (!room.possible || !(open || f > 0)) return out;
  const float P = room.width;
  const std::uint32_t r = std::min<std::uint32_t>(room.rows_that_fit, static_cast<std::uint32_t>(std::max<std::size_t>(n, 1)));
  const float list_h = 30 + 25 * static_cast<float>(r);
  const float toggle_h = room.toggle ? 52.0f : 0.0f;
  const float o = X * f;
  std::optional<Pixmap> pixmap = layer_pixmap(P, list_h + toggle_h, e);
  if (!pixmap) return out;
  const auto pw = static_cast<float>(pixmap->width());
  const auto ph = static_cast<float>(pixmap->height());
  fill_rounded_rect(*pixmap, 0, 0, pw, ph, 12 * e, panel(std::min(1.0f, 0.92f * o)));
  if (auto border = rounded_rect_path(0.5f, 0.5f, pw - 1, ph - 1, 12 * e)) {
    stroke_path_solid(*pixmap, *border, ink(std::min(1.0f, 0.14f * o)), 1);
  }
  const Rgba text_ink = ink(std::min(1.0f, o));
  draw_text(*pixmap, 12 * e, 20 * e, "Watching with you", 13 * e, OverlayFontKind::Bold, text_ink, 0, no_clip);
  for (std::uint32_t i = 0; i < r; ++i) {
    const float centre = (30 + 25 * (static_cast<float>(i) + 0.5f) - 3) * e;
    const float baseline = centre + 4.615f * e;
    if (n == 0) {
      draw_text(*pixmap, 12 * e, baseline, "Just you", 13 * e, OverlayFontKind::Regular, text_ink, 0, no_clip);
    } else if (room.rows_that_fit < n && i == r - 1) {
      draw_text(*pixmap, 12 * e, baseline, fmt::format("+{} more", n - r + 1), 13 * e, OverlayFontKind::Regular,
                text_ink, 0, no_clip);
    } else {
      draw_avatar_disc(*pixmap, 23 * e, centre, 9 * e, name_of(i), avatar_of(i), o);
      const std::string name = name_of(i).value_or("Guest");
      draw_text(*pixmap, 37 * e, baseline, shorten_name(name, 13 * e, (P - 49) * e), 13 * e, OverlayFontKind::Regular,
                text_ink, 0, no_clip);
    }
  }
  const bool sharing = s.roster->sharing_profile;
  if (room.toggle) {
    const float h8 = s.hover_tweens[8].value_at(l.now);
    fill_rounded_rect(*pixmap, 8 * e, list_h * e, (P - 16) * e, 44 * e, 8 * e, accent(std::min(1.0f, (h8 * 0.12f + 0.1f) * o)));
    draw_text(*pixmap, 16 * e, (list_h + 17) * e, sharing ? "Hide my profile" : "Share my profile", 13 * e,
              OverlayFontKind::Bold, text_ink, 0, no_clip);
    draw_text(*pixmap, 16 * e, (list_h + 34) * e, sharing ? "Visible to anyone in this stream" : "With anyone in this stream",
              11 * e, OverlayFontKind::Regular, ink(std::min(1.0f, 0.76f * o)), 0, no_clip);
  }
  const float x = l.frame_width - (18 + P) * u;
  const float y = (108 - 6 * (1 - f)) * u;
  if (open) {
    if (room.toggle) out.panel_hits.push_back({x + 8 * u, y + list_h * u, (P - 16) * u, 44 * u, ControlKind::ProfileToggle});
    out.panel_hits.push_back({x, 100 * u, P * u, (list_h + toggle_h + 8) * u, ControlKind::WatcherPanel});
  }
  out.panel = Layer{std::move(*pixmap), x, y, P * u, (list_h + toggle_h) * u, std::nullopt};
  return out;
}

}  // namespace tandor::engine::overlay
