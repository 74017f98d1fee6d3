#include "tray/src/client/event_pump.hpp"

#include <optional>
#include <string>

#include "tray/src/client/engine_results.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/presence_step.hpp"
#include "tray/src/client/sign_in_step.hpp"
#include "tray/src/fingerprint/view_fingerprint.hpp"

namespace tandor::tray {
namespace {

std::string update_status(const UpdateController& update) {
  std::string status = std::to_string(update.state.index());
  if (const auto* failed = std::get_if<UpdateFailedState>(&update.state)) status += " " + failed->text;
  return status;
}

ViewFingerprint fingerprint(const Tandor& model) {
  FingerprintSource source;
  ShownValues& shown = source.shown;
  shown.update_status = update_status(model.update);
  if (model.session) shown.account_name = model.session->name;
  shown.share_code = model.shown_share_code;
  if (model.notice) shown.notice = {model.notice->text, static_cast<std::uint8_t>(model.notice->kind)};
  shown.viewer_count = model.last_viewer_count;
  shown.viewer_window_count = model.watch_sessions.size();
  shown.signing_in = model.login_session.has_value();
  shown.hosting = model.host_session.has_value();
  shown.own_avatar_loaded = model.avatar_image.has_value();
  shown.troubleshoot_revision = model.troubleshoot.troubleshoot_changes;
  shown.troubleshoot_running = model.troubleshoot.worker || model.troubleshoot.upload_worker;
  shown.source_count = model.picker.source_targets.size();
  shown.thumbnail_count = model.picker.source_thumbnails.size();
  shown.picker_busy = model.picker.picker_refresh_pending;
  shown.picker_loading = model.picker.picker_loading;
  shown.language = static_cast<std::uint8_t>(model.language);
  shown.screen = static_cast<std::uint8_t>(model.screen);
  source.share_code_copied_at = model.code_copied_at;
  return capture_view_fingerprint(source, model.friends_state, std::nullopt, model.presence.error, model.clock);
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
  const ViewFingerprint before = fingerprint(model);
  if (model.screen != Screen::Share) stop_picker(model);
  const bool picker_changed = apply_picker(model);
  const bool update_changed = apply_update(model);
  apply_friend_sync(model);
  apply_presence(model);
  pump_friend_avatars(model.friend_avatars, model.friends_state, model.clock);
  const bool troubleshoot_changed = pump_troubleshooting(model.troubleshoot, model.clock);
  if (auto picture = start_avatar_fetch(model.avatar_fetch, model.clock)) model.avatar_image = std::move(*picture);
  apply_sign_in_result(model);
  apply_share_child(model);
  apply_watch_children(model);
  if (model.screen == Screen::Watching && model.watch_sessions.empty()) model.screen = Screen::Home;
  apply_viewer_count_and_code(model);
  expire_notice(model);
  // The tick may have left the picker.
  if (model.screen != Screen::Share) stop_picker(model);
  return picker_changed || update_changed || troubleshoot_changed || fingerprint(model) != before;
}

void run_event_pump_task(ui::Window& window, std::weak_ptr<Tandor> model) {
  window.after(kPumpPeriod, [model = std::move(model)](ui::Window& w) { pump_tick(w, model); });
}

}  // namespace tandor::tray
