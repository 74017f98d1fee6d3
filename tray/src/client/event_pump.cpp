#include "tray/src/client/event_pump.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tandor::tray {
namespace {

// What the tick can change that the window shows; any difference means a redraw.
struct ShownState {
  Screen screen;
  std::optional<std::string> notice_text;
  std::optional<NoticeKind> notice_kind;

  friend bool operator==(const ShownState&, const ShownState&) = default;
};

ShownState shown_state(const Tandor& model) {
  ShownState s{model.screen, std::nullopt, std::nullopt};
  if (model.notice) {
    s.notice_text = model.notice->text;
    s.notice_kind = model.notice->kind;
  }
  return s;
}

void expire_notice(Tandor& model) {
  if (model.notice && model.now() >= model.notice->deadline) model.notice.reset();
}

void pump_tick(ui::Window& window, const std::weak_ptr<Tandor>& weak) {
  auto model = weak.lock();
  if (!model) return;
  const Screen before = model->screen;
  const bool changed = pump_background_events(*model);
  if (window.active() && model->root_focus && model->screen != before) model->hooks.click(navigation_click(before, model->screen));
  if (changed) window.request_redraw();
  run_event_pump_task(window, weak);
}

}  // namespace

bool pump_background_events(Tandor& model) {
  const ShownState before = shown_state(model);
  expire_notice(model);
  return shown_state(model) != before;
}

void run_event_pump_task(ui::Window& window, std::weak_ptr<Tandor> model) {
  window.after(kPumpPeriod, [model = std::move(model)](ui::Window& w) { pump_tick(w, model); });
}

}  // namespace tandor::tray
