#pragma once
// For tests that drive the client through the window system: with TANDOR_TEST_ELEMENT_BOUNDS set
// to a file, the client writes there, after every layout, where each visible element with an id
// is, so a test can click what a person would see without guessing from pixels.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ui/frame.hpp"
#include "platform/ui/window.hpp"

namespace tandor::tray {

inline constexpr const char* kElementBoundsVariable = "TANDOR_TEST_ELEMENT_BOUNDS";

// One line per element with an id whose box is at least partly on show: "{id} {x} {y} {w} {h}",
// the visible part in window pixels, rounded, in the frame's order; a text on show is a line
// "#text {x} {y} {w} {h} {text}" (ids never start with "#"), its line breaks as spaces. The
// element with an id that holds keyboard focus adds "#focus {x} {y} {w} {h} {id}" after its own
// line, so a test that moves the focus with keys sees where it went, as a person sees the ring.
std::string element_bounds_report(const ui::Frame& frame, const std::optional<ui::FocusHandle>& focused = std::nullopt);

// The file asked for, if any.
std::optional<std::filesystem::path> element_bounds_file();

// After every frame that lays the window out, once it is painted, replaces `file` with that
// frame's report in one step, so a reader never sees half of one.
void report_element_bounds_after_each_layout(ui::Window& window, const std::filesystem::path& file);

}  // namespace tandor::tray
