#pragma once
// One line of overlay text: one character, one glyph, no shaping. A size of `px` pixels maps the
// face's ascender minus descender to px. Invalid UTF-8 bytes are read as U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/overlay/raster/pixmap.hpp"
#include "engine/src/overlay/text/overlay_fonts.hpp"

namespace tandor::engine::overlay {

std::vector<char32_t> code_points(std::string_view text);

// Width of the pen's travel; spacing is added between characters only. 0 without a face.
float measure_text(std::string_view text, float px, OverlayFontKind kind, float spacing);

// Glyph origins start at x on baseline y; pixels at or right of `clip_x` stay untouched.
void draw_text(Pixmap& pixmap, float x, float y, std::string_view text, float px, OverlayFontKind kind, Rgba colour,
               float spacing, float clip_x);

// Whether the display face (or bold without it) has a glyph for every non-blank character.
bool display_face_covers(std::string_view text);

// The text, or its longest prefix that fits with "…" after it (trailing blanks dropped).
std::string ellipsize_text(std::string_view text, float px, OverlayFontKind kind, float max_width);

// The first letter or digit of a name, upper-cased; 0 when there is none.
char32_t name_initial(std::string_view name);
std::string utf8_of(char32_t code_point);

}  // namespace tandor::engine::overlay
