/*
 * Measures, shortens and draws single lines of text with FreeType, blending glyph coverage
 * straight into a pixmap's bytes. Strings are first decoded to code points; one pen walk then
 * gives both the measured width and the origins used for drawing, so the two agree. Shortening
 * works by measuring ever shorter candidates. Functions that use a face lock its mutex themselves,
 * and that mutex is not recursive, so none of them may be called with it held.
 */
#include "engine/src/overlay/text/overlay_text.hpp"

#include <glib.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"

namespace tandor::engine::overlay {
namespace {

using unicode::append_utf8;
using unicode::decode_next;
using unicode::is_white_space;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Pixels per font unit. FreeType's descender is normally negative, so the subtraction adds the
// two: ascender 1900 and descender -500 at 24 px give 24 / 2400 = 0.01.
float scale_of(FT_Face face, float px) { return px / static_cast<float>(face->ascender - face->descender); }

// Unhinted advances and kerning in font units, scaled by hand so layout matches the size rule.
float pen_travel(FT_Face face, const std::vector<char32_t>& chars, float scale, float spacing,
                 std::vector<float>* origins) {
  // With advances 600 and 500, kerning -50, scale 0.01 and spacing 1, the origins are 0 and 6 -
  // 0.5 + 1 = 6.5, and the returned travel is 11.5.
  float pen = 0;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(face, chars[i]);
    if (i > 0) {
      FT_Vector kern{0, 0};
      if (FT_HAS_KERNING(face)) FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern);
      pen += static_cast<float>(kern.x) * scale + spacing;
    }
    // Pushed even for a glyph whose advance cannot be read, because draw_text indexes the origins
    // by character.
    if (origins) origins->push_back(pen);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) pen += static_cast<float>(advance) * scale;
    previous = glyph;
  }
  return pen;
}

// Source-over for one premultiplied channel, with colour in 0 to 1: old 51, s 0.25 and colour 1
// give (0.2 * 0.75 + 0.25) * 255 = 102.
std::uint8_t blend_channel(std::uint8_t old, float s, float colour) {
  const float v = ((static_cast<float>(old) / 255.0f) * (1.0f - s) + s * colour) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

void blend_glyph(Pixmap& pixmap, const FT_Bitmap& bitmap, int left, int top, Rgba c, float clip_x) {
  std::uint8_t* bytes = pixmap.bytes();
  const auto width = static_cast<int>(pixmap.width());
  const auto height = static_cast<int>(pixmap.height());
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const int y = top + static_cast<int>(row);
    if (y < 0 || y >= height) continue;
    for (unsigned col = 0; col < bitmap.width; ++col) {
      const int x = left + static_cast<int>(col);
      // Clipping is per pixel, so a glyph that crosses an edge or clip_x is cut there rather than
      // dropped.
      if (x < 0 || x >= width || static_cast<float>(x) >= clip_x) continue;
      // Rows lie pitch bytes apart, which may be more than the bitmap's width.
      const std::uint8_t cover = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col];
      if (cover == 0) continue;
      const float s = static_cast<float>(cover) / 255.0f * c.alpha;
      std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * pixmap.width() + static_cast<std::size_t>(x)) * 4;
      // Pixels are stored as blue, green, red, alpha, hence the reversed indices.
      p[2] = blend_channel(p[2], s, c.red);
      p[1] = blend_channel(p[1], s, c.green);
      p[0] = blend_channel(p[0], s, c.blue);
      const float a = (s + (1.0f - s) * static_cast<float>(p[3]) / 255.0f) * 255.0f;
      p[3] = static_cast<std::uint8_t>(std::clamp(std::round(a), 0.0f, 255.0f));
    }
  }
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto cp = decode_next(text, pos)) {
      out.push_back(*cp);
    } else {
      // This branch has to step pos itself, or an undecodable byte would keep the loop on the same
      // spot forever.
      out.push_back(0xFFFD);
      ++pos;
    }
  }
  return out;
}

std::string utf8_of(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

float measure_text(std::string_view text, float px, OverlayFontKind kind, float spacing) {
  OverlayFont* font = overlay_font(kind);
  if (!font || text.empty()) return 0;
  std::lock_guard lock(font->mutex);
  return pen_travel(font->face, code_points(text), scale_of(font->face, px), spacing, nullptr);
}

void draw_text(Pixmap& pixmap, float x, float y, std::string_view text, float px, OverlayFontKind kind, Rgba colour,
               float spacing, float clip_x) {
  OverlayFont* font = overlay_font(kind);
  const Rgba c = sanitised(colour);
  // The negated comparisons also turn away NaN, which a plain "<= 0" test would let through.
  if (!font || !(c.alpha > 0.0f) || text.empty() || !(px > 0.0f) || !pixmap.surface()) return;
  // Held through the whole loop: the character size and the glyph slot belong to the shared face,
  // so another thread's draw would overwrite them between load and blend.
  std::lock_guard lock(font->mutex);
  FT_Face face = font->face;
  const float scale = scale_of(face, px);
  // FreeType scales by the em: pick the em size that makes ascender - descender equal px.
  const double em = static_cast<double>(px) * face->units_per_EM / static_cast<double>(face->ascender - face->descender);
  // Sizes are in 1/64 point, and 72 dpi makes a point equal a pixel. With 2048 units per em and
  // the 2400-unit span above, 24 px gives an em of 20.48, passed as 1311.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0)), 72, 72) != 0) return;
  const std::vector<char32_t> chars = code_points(text);
  std::vector<float> origins;
  pen_travel(face, chars, scale, spacing, &origins);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const float pen = x + origins[i];
    // Bitmaps land on whole pixels, so the fraction is moved into the outline instead: a pen at
    // 10.25 draws from pixel 10 with the outline shifted by 16/64.
    const float whole_x = std::floor(pen);
    const float whole_y = std::floor(y);
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, chars[i]), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    // Blanks have no outline points. Skipping them leaves no gap in the layout, since the origins
    // already include their advance.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
    // FreeType's y axis points up while pixmap rows run down, so the vertical fraction is negated.
    FT_Outline_Translate(&slot->outline, std::lround((pen - whole_x) * 64.0f), -std::lround((y - whole_y) * 64.0f));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const int left = static_cast<int>(whole_x) + slot->bitmap_left;
    const int top = static_cast<int>(whole_y) - slot->bitmap_top;
    blend_glyph(pixmap, slot->bitmap, left, top, c, clip_x);
  }
  pixmap.changed();
}

bool display_face_covers(std::string_view text) {
  OverlayFont* font = overlay_font(OverlayFontKind::Display);
  if (!font) return false;
  std::lock_guard lock(font->mutex);
  for (char32_t cp : code_points(text)) {
    if (is_white_space(cp)) continue;
    // Index 0 is the face's missing-glyph entry. Empty or all-blank text never gets here and
    // counts as covered.
    if (FT_Get_Char_Index(font->face, cp) == 0) return false;
  }
  return true;
}

std::string ellipsize_text(std::string_view text, float px, OverlayFontKind kind, float max_width) {
  // Without a face the width is 0, so the text comes back whole for any max_width that is not
  // negative.
  if (measure_text(text, px, kind, 0) <= max_width) return std::string(text);
  std::vector<char32_t> chars = code_points(text);
  while (!chars.empty()) {
    chars.pop_back();
    std::string prefix;
    for (char32_t cp : chars) append_utf8(prefix, cp);
    std::string candidate = prefix + std::string(kEllipsis);
    // The fit is tested before trailing blanks are dropped, and dropping them can only shorten the
    // string.
    if (measure_text(candidate, px, kind, 0) <= max_width) {
      while (!chars.empty() && is_white_space(chars.back())) chars.pop_back();
      std::string trimmed;
      for (char32_t cp : chars) append_utf8(trimmed, cp);
      return trimmed + std::string(kEllipsis);
    }
  }
  // Not even one character fitted beside the ellipsis; it is returned alone, even when it is
  // itself wider than max_width.
  return std::string(kEllipsis);
}

char32_t name_initial(std::string_view name) {
  for (char32_t cp : code_points(name)) {
    if (cp < 0x80) {
      // ASCII punctuation and blanks are passed over, so "-7up" yields '7'.
      if (g_ascii_isalnum(static_cast<char>(cp))) return static_cast<char32_t>(g_ascii_toupper(static_cast<char>(cp)));
      continue;
    }
    // Numeric characters beyond plain digits count too, such as a Roman numeral sign or a fraction
    // like ½.
    if (g_unichar_isalpha(cp) || g_unichar_isdigit(cp) || g_unichar_type(cp) == G_UNICODE_LETTER_NUMBER ||
        g_unichar_type(cp) == G_UNICODE_OTHER_NUMBER) {
      return g_unichar_toupper(cp);
    }
  }
  return 0;
}

}  // namespace tandor::engine::overlay
