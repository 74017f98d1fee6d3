/*
 * Builds the open friend menu as an overlay, from the model's state at each call. The friend's
 * place in the list decides which move entries exist, the number of entries feeds the estimated
 * panel height, and that height feeds the clamp that picks the corner. Entries act on the model
 * through window_click, while the panel itself handles outside presses and keys.
 */
#include "tray/src/view/home/friend_menu_view.hpp"

#include <algorithm>
#include <chrono>

#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;
using ui::Element;
using ui::div;

constexpr std::uint32_t kRemoveWash = 0x2A1210;
// Passed to hooks.click by both panel callbacks, the outside press and the handled key.
constexpr std::uint8_t kMenuCloseClick = 6;

// The height of 30 is counted again in panel_height, so a change here must be made there too.
Element entry(const ui::Window& window, std::string_view id, std::uint32_t ink, std::uint32_t wash) {
  Element e = div()
                  .flex_row()
                  .items_center()
                  .px(rem(0.5f))
                  .h(30)
                  .rounded(rem(0.375f))
                  .text_color(color(ink))
                  .text_size(rem(0.75f))
                  .cursor(ui::Cursor::PointingHand);
  // Without keyboard navigation, an entry that holds the focus gets no wash for it.
  if (keyboard_navigation()) e.focus_look([wash](ui::Style& s) { s.background = color(wash); });
  return hover_wash_outline(window, std::move(e), id, wash).tab_stop(0);
}

// The handle is optional so that friend_menu_item can also build an entry that tracks no focus.
Element track(Element e, const std::optional<ui::FocusHandle>& focus) {
  if (focus) e.track_focus(*focus);
  return e;
}

// The panel's height as last laid out, or what its entries add up to before the first layout.
float panel_height(const ui::Window& window, std::size_t entries) {
  if (auto bounds = window.bounds_of("friend-context-menu")) return bounds->height;
  // The first term is the panel's padding above and below; each entry then brings its height of 30
  // and one gap. Four entries give 1.5 rem + 144.
  return rem(0.25f) * 2 + 2 + 22 + static_cast<float>(entries) * (30 + rem(0.25f));
}

// The empty panel, closed by a press outside it and driven by the keys.
Element menu_panel(const std::shared_ptr<Tandor>& model) {
  // The callbacks live in the element tree, where a shared pointer would keep the model alive as
  // long as the tree.
  std::weak_ptr<Tandor> weak = model;
  return panel_box()
      .id("friend-context-menu")
      .w(kFriendMenuWidth)
      .p(rem(0.25f))
      .gap(rem(0.25f))
      .shadow({ui::Shadow{color(0x000000, 0.1f), 0, 4, 6, -1}, ui::Shadow{color(0x000000, 0.1f), 0, 2, 4, -2}})
      .on_mouse_down_outside([weak](ui::MouseEvent&, ui::Window& w) {
        auto t = weak.lock();
        // The menu may have closed since the frame that drew this panel; then there is nothing to
        // close, click or redraw.
        if (!t || !t->friend_menu) return;
        close_friend_menu(t->friend_menu, w);
        if (w.active() && t->root_focus) t->hooks.click(kMenuCloseClick);
        w.request_redraw();
      })
      .on_key_down([weak](ui::KeyEvent& e, ui::Window& w) {
        auto t = weak.lock();
        // A key the menu does not take returns before stop_propagation, so it can still reach
        // other handlers.
        if (!t || !on_friend_context_menu_key(*t, w, e.key)) return;
        if (w.active() && t->root_focus) t->hooks.click(kMenuCloseClick);
        w.request_redraw();
        e.stop_propagation();
      });
}

}  // namespace

// The far edge is applied first and the near edge last, so a panel too large for the window keeps
// its left and top margins. With a panel 228 wide in a window of 400, max_x is 164: an anchor at
// 300 moves to 164 and one at 2 moves to 8. In a window of 200, max_x is -36 and x becomes 8.
ui::Point clamp_friend_menu(ui::Point anchor, ui::Size panel, ui::Size window) {
  const float max_x = window.width - kFriendMenuMargin - panel.width;
  const float max_y = window.height - kFriendMenuMargin - panel.height;
  return {std::max(kFriendMenuMargin, std::min(anchor.x, max_x)), std::max(kFriendMenuMargin, std::min(anchor.y, max_y))};
}

// `direction` goes unchanged to on_friend_menu_move on a click: -1 for the entry that moves up, +1
// for the one that moves down.
ui::Element friend_menu_item(const std::shared_ptr<Tandor>& model, const ui::Window& window, std::string_view id,
                             std::string_view label, int direction, const std::optional<ui::FocusHandle>& focus) {
  return track(entry(window, id, palette::kText, palette::kWash)
                   .child(ui::text(std::string(label)))
                   .on_click(window_click(model, 4, [direction](Tandor& t, ui::Window& w) {
                     on_friend_menu_move(t, w, direction);
                   })),
               focus);
}

std::optional<ui::Element> render_friend_menu(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  if (!m.friend_menu) return std::nullopt;
  const FriendMenu& menu = *m.friend_menu;
  const auto& friends = m.friends_state.friends;
  // The friend is looked up by id at each render, because the list may have been reordered or
  // shortened since the menu opened.
  auto found = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == menu.friend_id; });
  if (found == friends.end()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(found - friends.begin());
  const bool muted = m.friends_state.muted_stream_alert_friend_ids.contains(menu.friend_id);

  Element panel = menu_panel(model);
  panel.track_focus(menu.menu);
  panel.child(colored_text(menu.friend_name, palette::kTextSecondary)
                  .id("friend-menu-name")
                  .text_size(rem(0.75f))
                  .padding({rem(0.25f), rem(0.5f), rem(0.25f), rem(0.5f)})
                  .truncate());
  panel.child(entry(window, "friend-menu-mute", palette::kText, palette::kWash)
                  .child(ui::text(std::string(ui_text(m.language, muted ? UiText::UnmuteStreamAlerts : UiText::MuteStreamAlerts))).truncate())
                  .on_click(window_click(model, 4, on_friend_menu_mute))
                  .track_focus(menu.mute));
  // Mute and remove are there in every case, and each move entry adds one: an only friend gets 2,
  // the first of three gets 3, the middle one 4.
  std::size_t entries = 2;
  if (i > 0) {
    panel.child(friend_menu_item(model, window, "friend-menu-move-up", ui_text(m.language, UiText::MoveFriendUp), -1, menu.move_up));
    ++entries;
  }
  if (i + 1 < friends.size()) {
    panel.child(friend_menu_item(model, window, "friend-menu-move-down", ui_text(m.language, UiText::MoveFriendDown), +1, menu.move_down));
    ++entries;
  }
  panel.child(entry(window, "friend-menu-remove", palette::kError, kRemoveWash)
                  .child(ui::text(std::string(ui_text(m.language, UiText::RemoveFriend))))
                  .on_click(window_click(model, 1, on_friend_menu_remove))
                  .track_focus(menu.remove));

  // The overlay is placed in the Home stack, whose corner is where it was last laid out. Its
  // place in the tree keeps its entries' place in the tab order; as a top layer it is drawn over
  // the footer and everything else it may be clamped onto, and takes their clicks.
  const ui::Point corner = clamp_friend_menu({menu.x, menu.y}, {kFriendMenuWidth, panel_height(window, entries)},
                                             window.size());
  // Turns window coordinates into offsets within the Home stack: a corner at x 164 with Home at 20
  // gives a left of 144. Before Home has bounds, the offset is zero.
  const ui::Rect home = window.bounds_of("home").value_or(ui::Rect{});
  // The animation's id contains the friend id, so a menu opened for another friend has an
  // animation of its own.
  return div()
      .id("friend-menu-overlay")
      .top_layer()
      .absolute()
      .left(ui::px(corner.x - home.x))
      .top(ui::px(corner.y - home.y))
      .child(div()
                 .relative()
                 .animate(eased_once("friend-menu-in-" + menu.friend_id, 140ms), fade_slide_up)
                 .child(std::move(panel)));
}

}  // namespace tandor::tray
