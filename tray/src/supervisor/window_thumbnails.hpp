#pragma once
// Still previews of one window or the whole display, at most 320 x 180, for the share picker.

#include <cstdint>
#include <optional>
#include <vector>

namespace tandor::tray {

// Rows top to bottom, four bytes a pixel in the order blue, green, red, alpha (always 255).
struct WindowThumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

struct ThumbnailSize {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// Fits 320 x 180, aspect kept, never enlarged; each side truncated and at least 1.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// `pixels` (width x height BGRA) made into a thumbnail: copied when the size stays, else a
// separable triangle filter, vertical pass first.
WindowThumbnail make_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

// The window's own pixels (redirected with XComposite when it is covered), on a connection of
// the calling thread; nothing when the window is gone or its size is outside 1 to 16384.
std::optional<WindowThumbnail> capture_window_thumbnail(std::int64_t window);
// The whole display.
std::optional<WindowThumbnail> capture_screen_thumbnail();

// The primary screen's size, 0 x 0 when it cannot be had.
ThumbnailSize screen_size();

}  // namespace tandor::tray
