#include "tray/src/view/root.hpp"

#include <functional>
#include <string>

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

Element titlebar_button(std::string id, std::string glyph, std::uint32_t wash, ui::MouseListener on_click) {
  return div()
      .id(std::move(id))
      .flex()
      .center()
      .w(36)
      .h(32)
      .rounded(6)
      .cursor(ui::Cursor::PointingHand)
      .text_color(Color::rgb(0xE6E0D1))
      .text_size(14)
      .hover([wash](ui::Style& s) { s.background = Color::rgb(wash); })
      .on_click(std::move(on_click))
      .child(text(std::move(glyph)));
}

Element brand(const Tandor& model) {
  Element group = div().id("titlebar-brand").window_drag_area().flex_row().items_center().gap(8);
  group.child(div().flex_row().items_center().gap(4).child(
      text("T A N D O R").font_family("Bahnschrift").text_size(12).font_weight(600).text_color(Color::rgb(0xE6E0D1))));
  if (std::string_view label = screen_label(model.screen, model.language); !label.empty())
    group.child(text(std::string(label)).font_family("Cascadia Mono").text_size(11).text_color(Color::rgb(0x8A3110)));
  return group;
}

Element title_bar(const std::shared_ptr<Tandor>& model) {
  std::weak_ptr<Tandor> weak = model;
  auto settings = [weak](ui::MouseEvent& e, ui::Window& w) {
    run_listener(weak, e, w, kNoOwnClick,
                 [](Tandor& m) { m.screen = m.screen == Screen::Settings ? Screen::Home : Screen::Settings; });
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
                 .child(titlebar_button("settings", "⚙︎", 0x232327, settings))
                 .child(titlebar_button("minimise", "−", 0x232327, minimise))
                 .child(titlebar_button("close", "×", 0x9A2E2E, close)));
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
  if (model.screen == Screen::Share) model.screen = Screen::Home;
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
      .child(title_bar(model))
      .child(body(m));
}

}  // namespace tandor::tray
