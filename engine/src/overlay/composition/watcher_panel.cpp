/*
 * Draws the chip and the panel from the roster and the overlay state, and hands them back as
 * layers with their hit rectangles. One entry call measures the frame in layout units, works out
 * whether a panel can exist and how wide the chip may be, then draws both. Pixmaps are painted at
 * the render scale but placed in the frame at the unit scale, so both factors run through the
 * code. The roster tween drives the panel's fade and drop, while the open target decides whether
 * it takes hits. The roster pointer is read unchecked, so it must be set before the entry call.
 */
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

// Discs are 22 units across and overlap at a step of 16, with 16 units of padding and 27 for a
// label. Three discs with a label take 32 + 22 + 16 + 27 = 97. The count is unsigned, so zero
// discs would wrap; the compact chip is handled before this is called.
float chip_width(std::uint32_t discs, bool label) {
  return 16.0f * static_cast<float>(discs - 1) + 22 + 16 + (label ? 27.0f : 0.0f);
}

bool has_text() { return overlay_font(OverlayFontKind::Regular) != nullptr; }

// Paints the avatar centred on (cx, cy), scaled to `side`. No clip is set, so the avatar's own
// alpha decides what shows in the corners. If the temporary pixmap cannot be made, only the rim
// drawn earlier remains.
void draw_picture(Pixmap& target, const RosterAvatar& avatar, float cx, float cy, float side, float opacity) {
  std::optional<Pixmap> picture = Pixmap::create(kRosterAvatarSide, kRosterAvatarSide);
  if (!picture) return;
  std::uint8_t* bytes = picture->bytes();
  // The first and third channels trade places for the pixmap's byte order. Alpha is copied as it
  // is, and the colours are not multiplied by it here.
  for (std::size_t i = 0; i < avatar.size(); i += 4) {
    bytes[i] = avatar[i + 2];
    bytes[i + 1] = avatar[i + 1];
    bytes[i + 2] = avatar[i];
    bytes[i + 3] = avatar[i + 3];
  }
  // The bytes were written directly, not through cairo, so the pixmap is told before its surface
  // serves as a source.
  picture->changed();
  cairo_t* cr = cairo_create(target.surface());
  cairo_translate(cr, cx - side / 2, cy - side / 2);
  cairo_scale(cr, side / static_cast<double>(kRosterAvatarSide), side / static_cast<double>(kRosterAvatarSide));
  cairo_set_source_surface(cr, picture->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, opacity);
  cairo_destroy(cr);
}

// The tint depends on the initial alone, so a watcher keeps it from frame to frame: 'A' is 65, and
// 65 % 4 = 1 picks the second one. Zero means no initial and gives a neutral grey.
Rgba tint_for(char32_t initial, float a) {
  static constexpr float tints[4][3] = {{0.48f, 0.24f, 0.17f}, {0.33f, 0.25f, 0.44f}, {0.14f, 0.36f, 0.38f}, {0.39f, 0.32f, 0.16f}};
  if (initial == 0) return {0.27f, 0.27f, 0.30f, a};
  const float* t = tints[initial % 4];
  return {t[0], t[1], t[2], a};
}

// The panel's top, 8 units below the chip, and the room it leaves above the bottom row.
constexpr float kPanelTop = 108;
constexpr float kPanelRoomDown = kPanelTop + kBottomRowTop + 8;
// The panel: a title, rows of one watcher each, and the sharing toggle under them.
constexpr float kListTop = 30;
constexpr float kRowHeight = 25;
constexpr float kToggleHeight = 52;
constexpr float kWidestPanel = 224;
constexpr float kNarrowestPanel = 124;
constexpr float kNarrowestToggle = 186;
// The toggle is offered only where the panel can hold the title, one row and the toggle.
constexpr float kShortestToggle = kListTop + kRowHeight + kToggleHeight;
// Texts in the panel are cut by name, not by the pixmap's edge.
constexpr float kNoClip = 1e9f;
// A 13-unit text's baseline below the centre of its line: 0.71 of the size, halved.
constexpr float kBaselineDrop = 4.615f;

// The roster as the chip and the panel read it.
struct Watchers {
  // Borrowed, so this view must not outlive the state.
  const OverlayState& s;

  std::size_t count() const { return s.roster->others.size(); }
  // Empty both for an index past the end and for a null roster entry; callers then fall back to
  // the glyph or to "Guest".
  std::optional<std::string> name(std::size_t i) const {
    const auto& others = s.roster->others;
    if (i >= others.size() || !others[i]) return std::nullopt;
    return others[i]->name;
  }
  // Avatars are matched to watchers by index, and their list may be shorter than the roster.
  std::optional<RosterAvatar> avatar(std::size_t i) const {
    return i < s.roster_avatars.size() ? s.roster_avatars[i] : std::nullopt;
  }
};

void draw_chip_count(Pixmap& pixmap, const std::string& label, float centre_x, float e, float X) {
  const float w = measure_text(label, 13 * e, OverlayFontKind::Bold, 0);
  draw_text(pixmap, centre_x - w / 2, (kChipHeight / 2 + kBaselineDrop) * e, label, 13 * e, OverlayFontKind::Bold,
            ink(std::min(1.0f, X)), 0, kNoClip);
}

// Up to three discs and a "+n", or the bare count where no disc fits, or one empty disc.
std::optional<Layer> draw_chip(const Watchers& watchers, const CompositionLayout& l, const PanelRoom& room,
                               const ChipShape& chip) {
  // `u` places the layer in the frame, `e` sizes what is drawn inside the pixmap.
  const float u = l.unit;
  const float e = l.render;
  const float X = l.visibility;
  const std::size_t n = watchers.count();
  std::optional<Pixmap> pixmap = layer_pixmap(chip.width, kChipHeight, e);
  if (!pixmap) return std::nullopt;
  // The chip lights up under the pointer and stays lit while the panel is open, whichever is
  // stronger. Where no panel can open it stays unlit and, below, gets no hit rectangle.
  const float glow = room.possible ? std::max(hover_amount(watchers.s, ControlKind::RosterChip, l.now),
                                              watchers.s.roster_tween.value_at(l.now))
                                   : 0.0f;
  fill_rounded_rect(*pixmap, 0, 0, chip.width * e, kChipHeight * e, kChipHeight / 2 * e, ink(0.1f * X * glow));
  if (chip.discs > 0) {
    // Drawn from right to left, so the first watcher's disc ends up on top of the 6-unit overlap.
    // Centres lie at 19, 35 and 51 units.
    for (std::uint32_t j = chip.discs; j-- > 0;) {
      draw_avatar_disc(*pixmap, (16.0f * static_cast<float>(j) + 19) * e, kChipHeight / 2 * e, 11 * e, watchers.name(j),
                       watchers.avatar(j), X);
    }
    // The subtraction cannot wrap: chip_shape sets the label only when there are more watchers
    // than discs. Five watchers on three discs read "+2".
    if (chip.count_label) draw_chip_count(*pixmap, fmt::format("+{}", n - chip.discs), (chip.width - 21.5f) * e, e, X);
  } else if (has_text() && n > 0) {
    draw_chip_count(*pixmap, fmt::format("{}", n), 17 * e, e, X);
  } else {
    // Reached only by the compact chip, when there is no font or nobody else is watching.
    draw_avatar_disc(*pixmap, 17 * e, 17 * e, 11 * e, std::nullopt, std::nullopt, X);
  }
  const float x = l.frame_width - (chip.width + kEdgeMargin) * u;
  std::optional<ControlRect> hit;
  if (room.possible) hit = ControlRect{x, kChipTop * u, chip.width * u, kChipHeight * u, ControlKind::RosterChip};
  return Layer{std::move(*pixmap), x, kChipTop * u, chip.width * u, kChipHeight * u, hit};
}

// In units: the panel's width, how many rows it shows, and the heights of list and toggle.
struct PanelSize {
  float width = 0;
  std::uint32_t rows = 0;
  float list = 0;
  float toggle = 0;
};

// At least one row is kept when nobody else watches, to hold "Just you". Three watchers with ample
// room and a toggle give a list of 30 + 3 x 25 = 105 and a toggle of 52.
PanelSize panel_size(const PanelRoom& room, std::size_t watchers) {
  PanelSize size;
  size.width = room.width;
  size.rows = std::min<std::uint32_t>(room.rows_that_fit, static_cast<std::uint32_t>(std::max<std::size_t>(watchers, 1)));
  size.list = kListTop + kRowHeight * static_cast<float>(size.rows);
  size.toggle = room.toggle ? kToggleHeight : 0.0f;
  return size;
}

void draw_panel_frame(Pixmap& pixmap, float e, float o) {
  const auto pw = static_cast<float>(pixmap.width());
  const auto ph = static_cast<float>(pixmap.height());
  fill_rounded_rect(pixmap, 0, 0, pw, ph, 12 * e, panel(std::min(1.0f, 0.92f * o)));
  // The half-pixel inset puts the one-pixel stroke wholly on the outermost pixels instead of half
  // outside the pixmap.
  if (auto border = rounded_rect_path(0.5f, 0.5f, pw - 1, ph - 1, 12 * e)) {
    stroke_path_solid(pixmap, *border, ink(std::min(1.0f, 0.14f * o)), 1);
  }
}

// The title and a row a watcher; "Just you" alone, and "+n more" in the last row that fits.
void draw_rows(Pixmap& pixmap, const Watchers& watchers, const PanelRoom& room, std::uint32_t rows, float e, float o) {
  const std::size_t n = watchers.count();
  const Rgba text_ink = ink(std::min(1.0f, o));
  draw_text(pixmap, 12 * e, 20 * e, "Watching with you", 13 * e, OverlayFontKind::Bold, text_ink, 0, kNoClip);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const float centre = (kListTop + kRowHeight * (static_cast<float>(i) + 0.5f) - 3) * e;
    const float baseline = centre + kBaselineDrop * e;
    if (n == 0) {
      draw_text(pixmap, 12 * e, baseline, "Just you", 13 * e, OverlayFontKind::Regular, text_ink, 0, kNoClip);
    } else if (room.rows_that_fit < n && i == rows - 1) {
      // The last row gives up its name to the count, so rows - 1 names are shown: ten watchers in
      // four rows give three names and "+7 more".
      draw_text(pixmap, 12 * e, baseline, fmt::format("+{} more", n - rows + 1), 13 * e, OverlayFontKind::Regular,
                text_ink, 0, kNoClip);
    } else {
      draw_avatar_disc(pixmap, 23 * e, centre, 9 * e, watchers.name(i), watchers.avatar(i), o);
      const std::string name = watchers.name(i).value_or("Guest");
      // Text starts at 37 and the width is cut by 49, which leaves a 12-unit margin on the right.
      draw_text(pixmap, 37 * e, baseline, shorten_name(name, 13 * e, (room.width - 49) * e), 13 * e,
                OverlayFontKind::Regular, text_ink, 0, kNoClip);
    }
  }
}

void draw_profile_toggle(Pixmap& pixmap, const OverlayState& s, const PanelSize& size, const CompositionLayout& l,
                         float o) {
  const float e = l.render;
  const bool sharing = s.roster->sharing_profile;
  const float h8 = hover_amount(s, ControlKind::ProfileToggle, l.now);
  // 44 of the toggle's 52 units are filled, leaving 8 below. Hovering raises the fill's strength
  // from 0.10 to 0.22. The hit rectangle in draw_watcher_chip_and_panel repeats these numbers and
  // has to change with them.
  fill_rounded_rect(pixmap, 8 * e, size.list * e, (size.width - 16) * e, 44 * e, 8 * e,
                    accent(std::min(1.0f, (h8 * 0.12f + 0.1f) * o)));
  draw_text(pixmap, 16 * e, (size.list + 17) * e, sharing ? "Hide my profile" : "Share my profile", 13 * e,
            OverlayFontKind::Bold, ink(std::min(1.0f, o)), 0, kNoClip);
  draw_text(pixmap, 16 * e, (size.list + 34) * e,
            sharing ? "Visible to anyone in this stream" : "With anyone in this stream", 11 * e,
            OverlayFontKind::Regular, ink(std::min(1.0f, 0.76f * o)), 0, kNoClip);
}

}  // namespace

// Tries the most discs first, then fewer, then the compact chip. With five watchers and text, 97
// units hold three discs, 81 two and 65 one, each with a label. Two watchers need 54 for both
// discs, less than the 65 for one disc and "+1", so below 54 they go straight to the compact chip.
// That last shape is returned even if it does not fit.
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
  if (discs == 0) return {0, false, kChipHeight};  // the compact chip, a round count
  const bool label = text && n > discs;
  return {discs, label, chip_width(discs, label)};
}

// Decides the toggle before the rows, because its height comes out of theirs. The toggle's height
// condition leaves at least 107 units, and (107 - 30 - 52) / 25 = 1, so offering it cannot push
// out the only row.
PanelRoom panel_room(float gw, float gh, bool can_share, bool text) {
  PanelRoom room;
  room.width = std::min(gw - 2 * kEdgeMargin, kWidestPanel);
  room.toggle = room.width >= kNarrowestToggle && gh - kPanelRoomDown >= kShortestToggle && can_share;
  const float toggle_h = room.toggle ? kToggleHeight : 0.0f;
  // Clamped to zero before the cast, since converting a negative float to unsigned is undefined.
  // With 200 units left, a toggle allows 4 rows and no toggle allows 6.
  room.rows_that_fit =
      static_cast<std::uint32_t>(std::floor(std::max((gh - kPanelRoomDown - kListTop - toggle_h) / kRowHeight, 0.0f)));
  room.possible = text && room.width >= kNarrowestPanel && room.rows_that_fit >= 1;
  return room;
}

// Drops one code point at a time from the end and measures again, so a multi-byte character is not
// split. When not even one character fits, the ellipsis is returned alone, even if it is wider
// than the limit.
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
  // Clamped because callers pass visibility products unchecked.
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  fill_circle(pixmap, cx, cy, r, panel(a));
  if (avatar) {
    draw_picture(pixmap, *avatar, cx, cy, 2 * 0.88f * r, a);
    return;
  }
  const char32_t initial = name ? name_initial(*name) : 0;
  fill_circle(pixmap, cx, cy, 0.88f * r, tint_for(initial, a));
  // Without a font the disc keeps the initial's tint but falls through to the person glyph, a head
  // above rounded shoulders.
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
  const Watchers watchers{s};
  const float gw = l.frame_width / l.unit;
  const float gh = l.frame_height / l.unit;
  const bool text = has_text();
  const PanelRoom room = panel_room(gw, gh, s.roster->can_share_profile, text);
  WatcherLayers out;
  out.chip = draw_chip(watchers, l, room, chip_shape(watchers.count(), gw - 2 * kEdgeMargin, text));
  const float f = s.roster_tween.value_at(l.now);
  const bool open = panel_open_target(s);
  // A closing panel is still drawn until its tween reaches zero. A failed pixmap further down
  // likewise returns the chip alone.
  if (!room.possible || !(open || f > 0)) return out;
  const PanelSize size = panel_size(room, watchers.count());
  std::optional<Pixmap> pixmap = layer_pixmap(size.width, size.list + size.toggle, l.render);
  if (!pixmap) return out;
  const float o = l.visibility * f;
  draw_panel_frame(*pixmap, l.render, o);
  draw_rows(*pixmap, watchers, room, size.rows, l.render, o);
  if (room.toggle) draw_profile_toggle(*pixmap, s, size, l, o);
  const float u = l.unit;
  const float x = l.frame_width - (kEdgeMargin + size.width) * u;
  // The panel drops into place as it opens.
  const float y = (kPanelTop - 6 * (1 - f)) * u;
  // A panel that is fading out takes no hits. The toggle lies inside the panel's rectangle and is
  // listed ahead of it.
  if (open) {
    if (room.toggle) {
      out.panel_hits.push_back({x + 8 * u, y + size.list * u, (size.width - 16) * u, 44 * u, ControlKind::ProfileToggle});
    }
    // Up to the chip's bottom, so the pointer crossing the gap stays on the panel.
    out.panel_hits.push_back({x, (kChipTop + kChipHeight) * u, size.width * u, (size.list + size.toggle + 8) * u,
                              ControlKind::WatcherPanel});
  }
  // The layer carries no hit of its own, because a panel can need two rectangles and those travel
  // in panel_hits.
  out.panel = Layer{std::move(*pixmap), x, y, size.width * u, (size.list + size.toggle) * u, std::nullopt};
  return out;
}

}  // namespace tandor::engine::overlay
