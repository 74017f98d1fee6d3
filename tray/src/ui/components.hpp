#pragma once
// The small building blocks the screens share: dots, rings, badges, panels, lists, avatars, the
// brand logo, the empty-state card, the scroll shade and three style helpers. Each is a plain
// function that returns an element (or restyles one); the animations some declare are kept by
// the window under their ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"
#include "platform/ui/handles.hpp"

namespace tandor::tray {

ui::Element status_dot(std::uint32_t colour);
// Green, breathing between 0.35 and 1 every 1.6 s, or a steady 0.7 without animation.
ui::Element live_pulse(bool animate);
ui::Element ringed_circle(float size);
ui::Element round_badge();
ui::Element panel_box();
// The rows with a divider between each two, never before the first or after the last.
ui::Element divided_list(std::vector<ui::Element> rows);
// The picture clipped to a circle, or the name's initial ("?" for an empty name).
ui::Element avatar_circle(const ui::Picture& picture, std::string_view name, float size);
// The first character of `name` in upper case (which may be several characters), or "?".
std::string avatar_initial(std::string_view name);
ui::Element home_card(std::string id, std::string_view heading, std::string_view body,
                      std::optional<std::string_view> footer);
// A layer over a scrolled list that shades the edges beyond which content lies.
ui::Element scroll_shade_overlay(ui::ScrollHandle scroll);
// The scroller (which tracks `scroll`) in a column that fills the space left, under its shade;
// what the focus scrolls into view ends clear of the shades.
ui::Element shaded_scroll_area(ui::Element scroller, ui::ScrollHandle scroll);

ui::Element small_shadow(ui::Element element);
std::vector<ui::Shadow> tinted_shadow(std::uint32_t colour);
ui::Element disabled_look(ui::Element element);

}  // namespace tandor::tray
