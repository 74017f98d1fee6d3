#pragma once
// A width and a height in pixels, and their written form "1920x1080".

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace tandor::engine {

struct Scale {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Scale&, const Scale&) = default;
};

// "1920x1080" (or "X") into a width and a height; blanks around each number are allowed.
Result<Scale> parse_scale(std::string_view text);

}  // namespace tandor::engine
