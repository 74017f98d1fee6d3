// The overlay's faces from a font folder of variable faces: the display face draws at weight 600,
// the mono face at 500, the others at their default. A binary of its own, as the faces are loaded
// once per process and these must come from the test's folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "engine/src/overlay/text/overlay_fonts.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::overlay {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<int>(value >> 16));
  put16(out, static_cast<int>(value & 0xffff));
}
std::uint32_t tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(name[0]) << 24 | static_cast<std::uint32_t>(name[1]) << 16 |
         static_cast<std::uint32_t>(name[2]) << 8 | static_cast<std::uint32_t>(name[3]);
}

// A TrueType face of 1000 units (ascender 800, descender -200) with one glyph, "A", a box whose
// advance runs from 500 units at its default weight 400 to 1000 at weight 900 (axis 100 to 900):
// at weight w above 400 the advance is 500 + 500 (w - 400) / 500.
Bytes variable_font() {
  struct Table {
    std::uint32_t tag;
    Bytes data;
  };
  std::vector<Table> tables;
  Bytes cmap;  // format 4: 'A' is glyph 1
  put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
  for (int v : {4, 32, 0, 4, 4, 1, 0, 0x41, 0xFFFF, 0, 0x41, 0xFFFF, (1 - 0x41) & 0xFFFF, 1, 0, 0}) put16(cmap, v);
  tables.push_back({tag("cmap"), cmap});
  Bytes fvar;
  for (int v : {1, 0, 16, 2, 1, 20, 0, 8}) put16(fvar, v);
  put32(fvar, tag("wght")), put32(fvar, 100u << 16), put32(fvar, 400u << 16), put32(fvar, 900u << 16);
  put16(fvar, 0), put16(fvar, 256);
  tables.push_back({tag("fvar"), fvar});
  Bytes glyf;  // glyph 1: the box (50, 0) to (450, 700)
  for (int v : {1, 50, 0, 450, 700, 3, 0}) put16(glyf, v);
  for (int i = 0; i < 4; ++i) glyf.push_back(0x01);
  for (int v : {50, 0, 400, 0, 0, 700, 0, -700}) put16(glyf, v & 0xFFFF);
  tables.push_back({tag("glyf"), glyf});
  Bytes gvar;  // glyph 1 at the axis maximum: right edge +400, advance point +500
  for (int v : {1, 0, 1, 0}) put16(gvar, v);
  put32(gvar, 26);
  put16(gvar, 2), put16(gvar, 0), put32(gvar, 28);
  for (int v : {0, 0, 15, 0}) put16(gvar, v);
  for (int v : {1, 10, 19, 0xA000, 0x4000}) put16(gvar, v);
  gvar.push_back(0x00);  // all points
  gvar.push_back(0x47);  // eight x deltas as words
  for (int v : {0, 0, 400, 400, 0, 500, 0, 0}) put16(gvar, v);
  gvar.push_back(0x87);  // eight zero y deltas
  gvar.push_back(0);
  tables.push_back({tag("gvar"), gvar});
  Bytes head;
  put16(head, 1), put16(head, 0), put32(head, 0x10000), put32(head, 0), put32(head, 0x5F0F3CF5);
  put16(head, 3), put16(head, 1000);
  for (int i = 0; i < 8; ++i) put16(head, 0);
  for (int v : {0, 0, 1000, 800, 0, 8, 2, 0, 0}) put16(head, v);
  tables.push_back({tag("head"), head});
  Bytes hhea;
  for (int v : {1, 0, 800, -200 & 0xFFFF, 0, 1000, 0, 0, 1000, 1, 0, 0, 0, 0, 0, 0, 0, 2}) put16(hhea, v);
  tables.push_back({tag("hhea"), hhea});
  Bytes hmtx;
  for (int v : {500, 0, 500, 50}) put16(hmtx, v);
  tables.push_back({tag("hmtx"), hmtx});
  Bytes loca;
  for (int v : {0, 0, 17}) put16(loca, v);
  tables.push_back({tag("loca"), loca});
  Bytes maxp;
  put32(maxp, 0x10000);
  for (int v : {2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) put16(maxp, v);
  tables.push_back({tag("maxp"), maxp});
  Bytes name;
  for (int v : {0, 0, 6}) put16(name, v);
  tables.push_back({tag("name"), name});
  Bytes post;
  put32(post, 0x30000);
  for (int i = 0; i < 7; ++i) put32(post, 0);
  tables.push_back({tag("post"), post});

  Bytes font;
  put32(font, 0x10000), put16(font, static_cast<int>(tables.size())), put16(font, 128), put16(font, 3);
  put16(font, static_cast<int>(tables.size()) * 16 - 128);
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  for (const Table& t : tables) {  // in tag order already
    put32(font, t.tag), put32(font, 0), put32(font, offset);
    put32(font, static_cast<std::uint32_t>(t.data.size()));
    offset += (static_cast<std::uint32_t>(t.data.size()) + 3) & ~3u;
  }
  for (const Table& t : tables) {
    font.insert(font.end(), t.data.begin(), t.data.end());
    while (font.size() % 4 != 0) font.push_back(0);
  }
  return font;
}

TEST(OverlayFontWeight, VariableFacesDrawAtTheWeightOfTheirKind) {
  testing::TempFolder folder;
  const Bytes font = variable_font();
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed-Bold.ttf", "DejaVuSansMono.ttf"}) {
    std::ofstream out(folder.path() / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  }
  ::setenv("TANDOR_FONT_DIR", folder.path().c_str(), 1);
  ASSERT_NE(overlay_font(OverlayFontKind::Regular), nullptr) << "the test face does not load";
  // At 100 px a font unit is a tenth of a pixel.
  struct Case {
    OverlayFontKind kind;
    float width;
  } const cases[] = {
      {OverlayFontKind::Regular, 50},  // default weight 400
      {OverlayFontKind::Bold, 50},
      {OverlayFontKind::Display, 70},  // 600
      {OverlayFontKind::Mono, 60},     // 500
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(measure_text("A", 100, c.kind, 0), c.width, 0.05) << static_cast<int>(c.kind);
  }
  // Beyond the axis the weight stops at its end; a face loaded without a weight keeps its default.
  OverlayFont* heaviest = load_system_font({"DejaVuSans.ttf"}, 2000);
  OverlayFont* plain = load_system_font({"DejaVuSans.ttf"});
  ASSERT_NE(heaviest, nullptr);
  ASSERT_NE(plain, nullptr);
  auto coordinate = [](OverlayFont* f) {
    FT_Fixed wght = 0;
    FT_Get_Var_Design_Coordinates(f->face, 1, &wght);
    return wght / 65536.0;
  };
  EXPECT_EQ(coordinate(heaviest), 900);
  EXPECT_EQ(coordinate(plain), 400);
  for (OverlayFont* f : {heaviest, plain}) {
    FT_Done_Face(f->face);
    delete f;
  }
}

}  // namespace
}  // namespace tandor::engine::overlay
