#pragma once
// The segmented option selector: a track of equal options with a highlight behind the selected
// one that slides from the previous choice (once per pair of indices) while animations are on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"

namespace tandor::tray {

// The animation id of a slide: "quality-0-2" for a slide from 0 to 2 in "quality".
std::string selector_slide_id(std::string_view selector, std::size_t from, std::size_t to);

ui::Element option_selector(std::string_view selector_id, std::size_t selected, std::optional<std::size_t> slide_origin,
                            std::vector<ui::Element> options);

}  // namespace tandor::tray
