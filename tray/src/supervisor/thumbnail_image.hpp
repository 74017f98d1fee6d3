#pragma once
// A thumbnail (or avatar) bitmap as an image the UI framework draws, its buffer taken over.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/element.hpp"

namespace tandor::tray {

// Nothing when the buffer is shorter than width x height x 4 or the size overflows.
std::optional<ui::Picture> window_thumbnail_image(std::uint32_t width, std::uint32_t height,
                                                  std::vector<std::uint8_t> bgra);

}  // namespace tandor::tray
