#include "tray/src/view/root.hpp"

#include <functional>
#include <string>

#include "tray/src/client/model_ops.hpp"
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

constexpr float kTitleBarHeight = 44;
constexpr std::uint8_t kNoOwnClick = 255;

bool goes_back(Screen from, Screen to) { return from != to && navigation_click(from, to) == 1; }

// The frame every listener of the view shares: act on the live model, redraw, keep the event to
// this element, and play the navigation click when the screen moved while the window is active.
void run_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window, std::uint8_t own_click,
                  const std::function<void(Tandor&)>& action) {
  auto model = weak.lock();
  if (!model) return;
  const bool active = window.active();
  const Screen before = model->screen;
  action(*model);
  window.request_redraw();
  event.stop_propagation();
  if (!active || !model->root_focus) return;
  if (model->screen != before)
    model->hooks.click(navigation_click(before, model->screen));
  else if (own_click != kNoOwnClick)
    model->hooks.click(own_click);
}

Element brand(const Tandor& model) {
  Element group = div().id("titlebar-brand").window_drag_area().flex_row().items_center().gap(8);
  // The logo stands for the T of the name.
  group.child(div().flex_row().items_center().gap(4).child(brand_logo(18, false, 0, false)).child(
      text("A N D O R").font_family("Bahnschrift").text_size(12).font_weight(600).text_color(Color::rgb(0xE6E0D1))));
  if (std::string_view label = screen_label(model.screen, model.language); !label.empty())
    group.child(mono_text_str(label, 0x8A3110));
  return group;
}

Element title_bar(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  std::weak_ptr<Tandor> weak = model;
  auto settings = [weak](ui::MouseEvent& e, ui::Window& w) {
    run_listener(weak, e, w, kNoOwnClick,
                 [](Tandor& m) {
                   if (m.screen == Screen::Share) stop_picker(m);
                   m.screen = m.screen == Screen::Settings ? Screen::Home : Screen::Settings;
                 });
  };
  auto minimise = [weak](ui::MouseEvent& e, ui::Window& w) {
    if (weak.expired()) return;
    e.stop_propagation();
    w.minimise();
  };
  auto close = [weak](ui::MouseEvent& e, ui::Window& w) {
    run_listener(weak, e, w, kNoOwnClick, [&w](Tandor& m) { close_main_window(m, w); });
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
                 .child(titlebar_icon_button(window, "settings", kSettingsGlyph, kTitlebarWash).on_click(settings))
                 .child(titlebar_icon_button(window, "minimise", kMinimiseGlyph, kTitlebarWash).on_click(minimise))
                 .child(titlebar_icon_button(window, "close", kCloseGlyph, kCloseWash).on_click(close)));
}

Element body(Tandor& model) {
  Element b = div()
                  .id("screen-body")
                  .relative()
                  .flex_col()
                  .flex_1()
                  .min_h(ui::px(0))
                  .padding({16, 20, 16, 20})
                  .gap(16)
                  .on_mouse_down(ui::MouseButton::Left, [](ui::MouseEvent& e, ui::Window&) { e.keep_focus(); })
                  .child(div().id("screen-content").flex_col().flex_1().min_h(ui::px(0)));
  if (model.root_focus) b.track_focus(*model.root_focus);
  return b;
}

}  // namespace

std::string_view screen_label(Screen screen, Language language) {
  const bool pt = is_portuguese(language);
  switch (screen) {
    case Screen::Share: return pt ? "/ FONTE" : "/ SHARE";
    case Screen::Streaming: return pt ? "/ AO VIVO" : "/ STREAMING";
    case Screen::Watching: return pt ? "/ ASSISTINDO" : "/ WATCHING";
    case Screen::Settings: return pt ? "/ AJUSTES" : "/ SETTINGS";
    default: return {};
  }
}

void close_main_window(Tandor& model, ui::Window& window) {
  if (model.screen == Screen::Share) {
    stop_picker(model);
    model.screen = Screen::Home;
  }
  if (model.has_client)
    window.hide();
  else
    model.hooks.request_quit();
}

ui::Element render_app_root(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  Tandor& m = *model;
  if (!m.root_focus) m.root_focus = ui::FocusHandle();
  if (!window.focused()) window.focus(*m.root_focus);
  m.window_active = window.active();
  if (m.screen != m.rendered_screen) {
    m.screen_went_back = goes_back(m.rendered_screen, m.screen);
    m.rendered_screen = m.screen;
  }
  return div()
      .id("tandor-app")
      .relative()
      .flex_col()
      .size_full()
      .bg(Color::rgb(0x0D0D10))
      .font_family("Segoe UI")
      .text_size(14)
      .child(title_bar(model, window))
      .child(body(m));
}

}  // namespace tandor::tray
