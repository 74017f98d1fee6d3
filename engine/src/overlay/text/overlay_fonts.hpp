#pragma once
// The overlay's four faces, loaded once per process on first use. They come from the font folder
// in TANDOR_FONT_DIR when set, else Debian's DejaVu folder; a face that does not load stays absent
// and the text it would draw is left out.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

struct FT_FaceRec_;

namespace tandor::engine::overlay {

enum class OverlayFontKind : std::uint8_t { Regular = 0, Bold = 1, Display = 2, Mono = 3 };

// One loaded face. FreeType faces are not thread-safe, so every use holds `mutex`.
struct OverlayFont {
  FT_FaceRec_* face = nullptr;
  std::mutex mutex;
};

// The first candidate file (in the font folder) that parses as a font; nothing when none does.
// Safe from any thread.
OverlayFont* load_system_font(std::initializer_list<const char*> candidates);

// The face for a kind with its fallbacks: display falls back to bold, mono to regular.
OverlayFont* overlay_font(OverlayFontKind kind);

// Where the faces are read from.
std::string overlay_font_folder();

}  // namespace tandor::engine::overlay
