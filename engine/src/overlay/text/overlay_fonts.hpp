#pragma once
// The overlay's four faces, loaded once per process on first use. They come from the font folder
// in TANDOR_FONT_DIR when set, else Debian's DejaVu folder; a face that does not load stays absent
// and the text it would draw is left out.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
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
// With a weight, a variable face has its weight axis set to it (clamped to the axis); other faces
// keep their one weight. Safe from any thread.
OverlayFont* load_system_font(std::initializer_list<const char*> candidates, std::optional<float> weight = std::nullopt);

// The face for a kind with its fallbacks: display falls back to bold, mono to regular. A variable
// display face draws at weight 600, a variable mono face at 500.
OverlayFont* overlay_font(OverlayFontKind kind);

// Where the faces are read from.
std::string overlay_font_folder();

}  // namespace tandor::engine::overlay
