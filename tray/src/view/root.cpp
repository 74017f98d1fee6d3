/*
 * Builds the main window's element tree from the model: the title bar, the body with the current
 * screen, and an overlay layer when there is a banner or notice to show. render_app_root first
 * brings the model's own bookkeeping up to date, and the builders after it read the results:
 * backdrop uses window_active, body uses root_focus and screen_went_back. Those updates must
 * therefore stay ahead of the building. The input handlers written out here hold the model weakly,
 * so a drawn tree does not keep it alive.
 */
#include "tray/src/view/root.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/decor/field/ambient_game_field.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/home/home_view.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/overlay.hpp"
#include "tray/src/view/screens.hpp"
#include "tray/src/ui/brand_logo.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/ui/titlebar_buttons.hpp"

namespace tandor::tray {
namespace {

using ui::Color;
using ui::Element;
using ui::div;
using ui::percent;
using ui::text;

// Shared by title_bar and overlay, so the floating layer starts exactly where the bar ends.
constexpr float kTitleBarHeight = 44;
// Indexed by the numeric value of Screen, so the order here has to follow the enum. The keys serve
// as animation ids in body; two screens with the same key would not get separate entrances.
constexpr std::array<std::string_view, 6> kScreenKeys{"signedout", "home", "pick", "streaming", "watching", "settings"};

// A result of 1 from navigation_click counts as going back, anything else as going forward.
bool goes_back(Screen from, Screen to) { return from != to && navigation_click(from, to) == 1; }

// Navigation keys turn the keyboard-focus looks on, any mouse press turns them off; both listen
// before the elements do, and redraw only when the mode changes.
void track_keyboard_navigation(ui::Window& window) {
  window.on_key_down(ui::Phase::Capture, [](ui::KeyEvent& e, ui::Window& w) {
    if (is_navigation_key(e.key) && set_keyboard_navigation(true)) w.request_redraw();
  });
  window.on_mouse_down(ui::Phase::Capture, [](ui::MouseEvent&, ui::Window& w) {
    if (set_keyboard_navigation(false)) w.request_redraw();
  });
}

Element brand(const Tandor& model) {
  Element group = div().id("titlebar-brand").window_drag_area().flex_row().items_center().gap(8);
  group.child(div().flex_row().items_center().gap(4).child(brand_logo(18, false, 0, false)).child(
      text("T A N D O R").font_family("Bahnschrift").text_size(12).font_weight(600).text_color(Color::rgb(0xE6E0D1))));
  // The label is added only when there is one; an empty child would still take the group's gap of
  // 8 after the name.
  if (std::string_view label = screen_label(model.screen, model.language); !label.empty())
    group.child(mono_text_str(label, 0x8A3110));
  return group;
}

// The empty stretch in the middle takes all spare width, which pushes the buttons to the right end
// and gives the window a wide area to drag by. The buttons sit outside both drag areas.
Element title_bar(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  // Minimising needs nothing from the model; the weak pointer only tells whether it still exists.
  auto minimise = [weak = std::weak_ptr<Tandor>(model)](ui::MouseEvent& e, ui::Window& w) {
    if (weak.expired()) return;
    e.stop_propagation();
    w.minimise();
  };
  return div()
      .id("titlebar")
      .flex_row()
      .items_center()
      .h(kTitleBarHeight)
      .no_shrink()
      .padding({0, 4, 0, 16})
      .border_widths({0, 0, 1, 0})
      .border_color(Color::rgb(0x2A2A2E))
      .child(brand(*model))
      .child(div().id("titlebar-drag").window_drag_area().flex_1().h(percent(100)))
      .child(div()
                 .flex_row()
                 .items_center()
                 .child(titlebar_icon_button(window, "settings", kSettingsGlyph, kTitlebarWash)
                            .tab_stop(0)
                            .on_click(view_click(model, kNoClick, [](Tandor& m) { toggle_settings(m); })))
                 .child(titlebar_icon_button(window, "minimise", kMinimiseGlyph, kTitlebarWash).tab_stop(0).on_click(minimise))
                 .child(titlebar_icon_button(window, "close", kCloseGlyph, kCloseWash)
                            .tab_stop(0)
                            .on_click([weak = std::weak_ptr<Tandor>(model)](ui::MouseEvent& e, ui::Window& w) {
                              // Goes through run_view_listener because close_main_window also
                              // needs the window, while the callbacks passed to view_click here
                              // receive the model alone.
                              run_view_listener(weak, e, w, kNoClick, [&w](Tandor& m) { close_main_window(m, w); });
                            })));
}

// Fades from the window's background colour at 82% to fully transparent. The angle points away
// from the edge being covered, so the top strip uses 180 and the left one 90; the caller sets
// position and thickness.
Element edge_fade(float angle) {
  return div().absolute().bg(ui::LinearGradient{angle, Color::rgb(0x0D0D10, 0.82f), 0, Color::rgb(0x0D0D10, 0), 1});
}

// The fades come after the field so that they cover its borders and let it melt into the window's
// background.
Element backdrop(const Tandor& model) {
  return div()
      .id("backdrop")
      .absolute()
      .inset(0)
      .flex()
      .overflow_hidden()
      .bg(ui::LinearGradient{135, Color::rgb(0xFF5A1F, 0.085f), 0, Color::rgb(0xFF5A1F, 0.015f), 0.85f})
      .child(ambient_game_field(model.window_active))
      .child(edge_fade(180).top(ui::px(0)).left(ui::px(0)).right(ui::px(0)).h(72))
      .child(edge_fade(0).right(ui::px(0)).bottom(ui::px(0)).left(ui::px(0)).h(72))
      .child(edge_fade(90).top(ui::px(0)).bottom(ui::px(0)).left(ui::px(0)).w(64))
      .child(edge_fade(270).top(ui::px(0)).right(ui::px(0)).bottom(ui::px(0)).w(64));
}

Element screen_body(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  switch (model->screen) {
    case Screen::Home: return render_home_view(model, window);
    case Screen::Share: return render_share_picker(model, window);
    case Screen::Streaming: return render_streaming_view(model, window);
    case Screen::Watching: return render_watching_view(model, window);
    case Screen::Settings: return render_settings_view(model, window);
    // Takes sign-in and every value without a case of its own, so something is always drawn.
    default: return render_sign_in_landing(model, window);
  }
}

// A value past the end of the table gets the first key instead of reading out of bounds.
std::string_view screen_key(Screen screen) {
  const auto i = static_cast<std::size_t>(screen);
  return i < kScreenKeys.size() ? kScreenKeys[i] : kScreenKeys[0];
}

Element body(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  Tandor& m = *model;
  // The sign gives the two directions opposite slides: -18 after going back, 18 otherwise.
  const float distance = m.screen_went_back ? -18.0f : 18.0f;
  // The animation id is the screen's key. It stays the same from frame to frame while a screen is
  // shown, so the entrance plays once, and changes with the screen, which starts a new one.
  Element content = div()
                        .id("screen-content")
                        .relative()
                        .flex_col()
                        .flex_1()
                        .min_h(ui::px(0))
                        .child(screen_body(model, window))
                        .animate(eased_once(std::string(screen_key(m.screen)), std::chrono::milliseconds(340)),
                                 fade_slide_in(distance));
  // The backdrop is a sibling of the content, not its parent or child, so it stays still while the
  // content slides in above it.
  Element b = div()
                  .id("screen-body")
                  .relative()
                  .flex_col()
                  .flex_1()
                  .min_h(ui::px(0))
                  .padding({16, 20, 16, 20})
                  .gap(16)
                  .on_mouse_down(ui::MouseButton::Left, [](ui::MouseEvent& e, ui::Window&) { e.keep_focus(); })
                  .child(backdrop(m))
                  .child(div().relative().flex_col().flex_1().min_h(ui::px(0)).child(std::move(content)));
  if (m.root_focus) b.track_focus(*m.root_focus);
  return b;
}

// Yields nothing when both parts are absent, so the root gets no empty layer. With both present
// the banner stands above the notice.
std::optional<Element> overlay(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  auto banner = render_update_banner(model, window);
  auto notice = render_notice(model, window);
  if (!banner && !notice) return std::nullopt;
  Element layer = div()
                      .id("overlay")
                      .absolute()
                      .top(ui::px(kTitleBarHeight))
                      .left(ui::px(0))
                      .w(percent(100))
                      .padding({12, 20, 0, 20})
                      .flex_col()
                      .gap(8);
  if (banner) layer.child(std::move(*banner));
  if (notice) layer.child(std::move(*notice));
  return layer;
}

// The Home friend menu goes when what it was opened on is gone. It outlasts the window or the
// keyboard focus turning elsewhere for a while: only Escape, a press outside it, Tab from outside
// it and its own items close it.
void keep_friend_menu(Tandor& m) {
  // Runs before the tree is built, so a menu whose friend has left the list is already gone from
  // this frame. This early return also guards the friend_menu access in the lookup below.
  if (!m.friend_menu) return;
  const auto& friends = m.friends_state.friends;
  const bool listed = std::any_of(friends.begin(), friends.end(),
                                  [&](const Friend& f) { return f.id == m.friend_menu->friend_id; });
  if (m.screen != Screen::Home || m.home_tab != HomeTab::Friends || !m.session || !listed) m.friend_menu.reset();
}

// Tab and Shift-Tab walk the window's tab order; a friend menu that does not hold the focus
// closes first.
void on_root_key(const std::weak_ptr<Tandor>& weak, ui::KeyEvent& e, ui::Window& w) {
  // Tab combined with Control, Alt or Meta is left to others. Shift is not tested here because it
  // only picks the direction below.
  if (e.key != "tab" || e.modifiers.control || e.modifiers.alt || e.modifiers.meta) return;
  auto model = weak.lock();
  if (!model) return;
  if (model->friend_menu && !friend_menu_has_focus(*model->friend_menu, w)) close_friend_menu(model->friend_menu, w);
  if (e.modifiers.shift)
    w.focus_prev();
  else
    w.focus_next();
  w.request_redraw();
  e.stop_propagation();
}

}  // namespace

// brand leaves the label out when this is empty, so a screen without a case here shows only the
// name.
std::string_view screen_label(Screen screen, Language language) {
  switch (screen) {
    case Screen::Share: return ui_text(language, UiText::ShareScreenTitle);
    case Screen::Streaming: return ui_text(language, UiText::StreamingScreenTitle);
    case Screen::Watching: return ui_text(language, UiText::WatchingScreenTitle);
    case Screen::Settings: return ui_text(language, UiText::SettingsScreenTitle);
    default: return {};
  }
}

void close_main_window(Tandor& model, ui::Window& window) {
  // Done before hiding, because the model lives on in the tray: otherwise the window would come
  // back to a picker that has been stopped. Other screens are kept as they are.
  if (model.screen == Screen::Share) {
    stop_picker(model);
    model.screen = Screen::Home;
  }
  if (model.tray_available)
    window.hide();
  else
    model.hooks.request_quit();
}

ui::Element render_app_root(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  Tandor& m = *model;
  // Created once and kept in the model, so each frame tracks the same handle and the focus is not
  // lost between frames.
  if (!m.root_focus) m.root_focus = ui::FocusHandle();
  // With nothing focused, the focus goes to the body, which lies inside the root, so key presses
  // pass the root's Tab handler.
  if (!window.focused()) window.focus(*m.root_focus);
  m.window_active = window.active();
  keep_friend_menu(m);
  // The direction is worked out only in the frame where the screen changes, then kept. Going back
  // from Settings to Home gives true once and rendered_screen becomes Home; recomputing it in the
  // next frame would compare Home with Home, give false, and flip the running slide from -18 to
  // 18.
  if (m.screen != m.rendered_screen) {
    m.screen_went_back = goes_back(m.rendered_screen, m.screen);
    m.rendered_screen = m.screen;
  }
  track_keyboard_navigation(window);
  Element root = div()
                     .id("tandor-app")
                     .relative()
                     .flex_col()
                     .size_full()
                     .bg(Color::rgb(0x0D0D10))
                     .font_family("Segoe UI")
                     .text_size(14)
                     .on_key_down([weak = std::weak_ptr<Tandor>(model)](ui::KeyEvent& e, ui::Window& w) {
                       on_root_key(weak, e, w);
                     })
                     .child(title_bar(model, window))
                     .child(body(model, window));
  // Added last so that it lies over the body.
  if (auto layer = overlay(model, window)) root.child(std::move(*layer));
  return root;
}

}  // namespace tandor::tray
