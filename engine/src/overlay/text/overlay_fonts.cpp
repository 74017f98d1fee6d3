#include "engine/src/overlay/text/overlay_fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tandor::engine::overlay {
namespace {

constexpr const char* kDefaultFolder = "/usr/share/fonts/truetype/dejavu";
constexpr float kDisplayWeight = 600;
constexpr float kMonoWeight = 500;
// Faces with more axes than this are taken as they are.
constexpr FT_UInt kMostAxes = 64;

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
      case OverlayFontKind::Display: s.font = load_system_font({"DejaVuSansCondensed-Bold.ttf"}, kDisplayWeight); break;
      case OverlayFontKind::Mono: s.font = load_system_font({"DejaVuSansMono.ttf"}, kMonoWeight); break;
    }
  });
  return s.font;
}

// Sets the "wght" axis of a variable face; FreeType normalises the design value through the
// face's own axis mapping. The library lock is held.
void set_weight(FT_Library lib, FT_Face face, float weight) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return;
  FT_MM_Var* axes = nullptr;
  if (FT_Get_MM_Var(face, &axes) != 0) return;
  if (axes->num_axis > 0 && axes->num_axis < kMostAxes) {
    std::vector<FT_Fixed> coords(axes->num_axis);
    bool found = false;
    for (FT_UInt i = 0; i < axes->num_axis; ++i) {
      const FT_Var_Axis& axis = axes->axis[i];
      coords[i] = axis.def;
      if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
        const auto design = static_cast<FT_Fixed>(std::lround(static_cast<double>(weight) * 65536.0));
        coords[i] = std::clamp(design, axis.minimum, axis.maximum);
        found = true;
      }
    }
    if (found) FT_Set_Var_Design_Coordinates(face, axes->num_axis, coords.data());
  }
  FT_Done_MM_Var(lib, axes);
}

}  // namespace

std::string overlay_font_folder() {
  const char* folder = std::getenv("TANDOR_FONT_DIR");
  return folder && *folder ? std::string(folder) : std::string(kDefaultFolder);
}

OverlayFont* load_system_font(std::initializer_list<const char*> candidates, std::optional<float> weight) {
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
    if (weight) set_weight(lib, face, *weight);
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
