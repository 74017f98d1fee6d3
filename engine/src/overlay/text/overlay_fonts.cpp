#include "engine/src/overlay/text/overlay_fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <memory>
#include <vector>

namespace tandor::engine::overlay {
namespace {

constexpr const char* kDefaultFolder = "/usr/share/fonts/truetype/dejavu";

FT_Library library() {
  static FT_Library instance = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return static_cast<FT_Library>(nullptr);
    return lib;
  }();
  return instance;
}

// FreeType lets one library open and close faces on one thread at a time; the faces of different
// kinds load on whichever drawing thread needs them first.
std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FaceSlot {
  std::once_flag once;
  OverlayFont* font = nullptr;
};

FaceSlot& slot(OverlayFontKind kind) {
  static FaceSlot slots[4];
  return slots[static_cast<int>(kind)];
}

OverlayFont* face_of(OverlayFontKind kind) {
  FaceSlot& s = slot(kind);
  std::call_once(s.once, [&] {
    switch (kind) {
      case OverlayFontKind::Regular: s.font = load_system_font({"DejaVuSans.ttf"}); break;
      case OverlayFontKind::Bold: s.font = load_system_font({"DejaVuSans-Bold.ttf"}); break;
      case OverlayFontKind::Display: s.font = load_system_font({"DejaVuSansCondensed-Bold.ttf"}); break;
      case OverlayFontKind::Mono: s.font = load_system_font({"DejaVuSansMono.ttf"}); break;
    }
  });
  return s.font;
}

}  // namespace

std::string overlay_font_folder() {
  const char* folder = std::getenv("TANDOR_FONT_DIR");
  return folder && *folder ? std::string(folder) : std::string(kDefaultFolder);
}

OverlayFont* load_system_font(std::initializer_list<const char*> candidates) {
  FT_Library lib = library();
  if (!lib) return nullptr;
  const std::string folder = overlay_font_folder();
  std::lock_guard lock(library_mutex());
  for (const char* name : candidates) {
    const std::string path = folder + "/" + name;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) continue;
    if (!FT_IS_SCALABLE(face) || face->ascender - face->descender <= 0) {
      FT_Done_Face(face);
      continue;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // Kept for the rest of the process, as the faces are shared read-only by every drawing thread.
    auto* font = new OverlayFont;
    font->face = face;
    return font;
  }
  return nullptr;
}

OverlayFont* overlay_font(OverlayFontKind kind) {
  switch (kind) {
    case OverlayFontKind::Display:
      if (OverlayFont* display = face_of(OverlayFontKind::Display)) return display;
      return face_of(OverlayFontKind::Bold);
    case OverlayFontKind::Mono:
      if (OverlayFont* mono = face_of(OverlayFontKind::Mono)) return mono;
      return face_of(OverlayFontKind::Regular);
    default: return face_of(kind);
  }
}

}  // namespace tandor::engine::overlay
