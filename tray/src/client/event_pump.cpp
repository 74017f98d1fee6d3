#include "tray/src/client/event_pump.hpp"

#include <optional>
#include <string>
#include <map>
#include <vector>

#include "tray/src/client/engine_results.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/presence_step.hpp"
#include "tray/src/client/sign_in_step.hpp"

namespace tandor::tray {
namespace {

// What the tick can change that the window shows; any difference means a redraw.
struct ShownState {
  Screen screen;
  std::optional<std::string> notice_text;
  std::optional<NoticeKind> notice_kind;
  bool sharing;
  std::optional<std::string> share_code;
  std::size_t viewers;
  std::size_t watch_sessions;
  std::optional<Clock::MonotonicTime> code_copied_at;
  std::vector<Friend> friends;
  std::map<std::string, presence::Presence> presence;
  bool signed_in;

  friend bool operator==(const ShownState&, const ShownState&) = default;
};

ShownState shown_state(const Tandor& model) {
  ShownState s{model.screen,         std::nullopt,          std::nullopt,
               model.host_session.has_value(), model.shown_share_code, model.last_viewer_count,
               model.watch_sessions.size(),    model.code_copied_at,
               model.friends_state.friends,    model.friends_state.presence_by_id,
               model.session.has_value()};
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
  apply_friend_sync(model);
  apply_presence(model);
  apply_sign_in_result(model);
  apply_share_child(model);
  apply_watch_children(model);
  if (model.screen == Screen::Watching && model.watch_sessions.empty()) model.screen = Screen::Home;
  apply_viewer_count_and_code(model);
  expire_notice(model);
  return shown_state(model) != before;
}

void run_event_pump_task(ui::Window& window, std::weak_ptr<Tandor> model) {
  window.after(kPumpPeriod, [model = std::move(model)](ui::Window& w) { pump_tick(w, model); });
}

}  // namespace tandor::tray
