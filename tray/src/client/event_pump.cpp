/*
 * Runs the periodic step that brings background results into the model and tells the window when
 * to redraw. A timer on the window calls the tick, which locks the weakly held model, applies the
 * steps in a fixed order and then arms the next timer. Before and after the steps a fingerprint of
 * what the views show is compared, and the later one is kept in the model as the baseline for the
 * next tick. The steps share the model directly, so their order decides which of them sees
 * another's result in the same tick.
 */
#include "tray/src/client/event_pump.hpp"

#include <optional>
#include <string>

#include "tray/src/client/engine_results.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/presence_step.hpp"
#include "tray/src/client/sign_in_step.hpp"
#include "tray/src/client/update_status_text.hpp"

namespace tandor::tray {

ViewFingerprint model_view_fingerprint(const Tandor& model) {
  FingerprintSource source;
  ShownValues& shown = source.shown;
  // The line Settings shows, so that its age ("1 minute ago") and language count too.
  shown.update_status = update_status_text(model.update, ui_strings_for(model.language), model.now());
  if (model.session) shown.account_name = model.session->name;
  shown.share_code = model.shown_share_code;
  if (const Friend* suggestion = next_friend_suggestion(model)) shown.suggestion_id = suggestion->id;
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
  shown.picker_busy = thumbnails_pending(model.picker);
  shown.picker_loading = sources_pending(model.picker);
  shown.source_picture_loaded = model.chosen_thumbnail != nullptr;
  shown.language = static_cast<std::uint8_t>(model.language);
  shown.screen = static_cast<std::uint8_t>(model.screen);
  source.share_code_copied_at = model.code_copied_at;
  return capture_view_fingerprint(source, model.friends_state, model.friend_menu, model.presence.error, model.clock);
}

namespace {

// The deadline itself counts as expired. Notices go on a tick, so one due at 14.0 s may stay until
// the next tick after that, about half a second later.
void expire_notice(Tandor& model) {
  if (model.notice && model.now() >= model.notice->deadline) model.notice.reset();
}

void pump_tick(ui::Window& window, const std::weak_ptr<Tandor>& weak) {
  auto model = weak.lock();
  // With the model gone no new timer is armed, which ends the chain of ticks.
  if (!model) return;
  const Screen before = model->screen;
  const bool changed = pump_background_events(*model);
  if (window.active() && model->root_focus && model->screen != before) model->hooks.click(navigation_click(before, model->screen));
  if (changed) window.request_redraw();
  run_event_pump_task(window, weak);
}

}  // namespace

bool pump_background_events(Tandor& model) {
  // The baseline is the view after the previous tick, so a change made between two ticks, such as
  // a click handler's, also causes a redraw. The first tick has no kept view and compares with the
  // state it starts from.
  const ViewFingerprint before = model.pumped_view ? *model.pumped_view : model_view_fingerprint(model);
  // Comes before the picker's turn, so that a listing is no longer wanted if the user left the
  // Share screen between ticks.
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
  // Must follow apply_watch_children, which may have removed the last viewer; Watching without a
  // viewer has nothing to show.
  if (model.screen == Screen::Watching && model.watch_sessions.empty()) model.screen = Screen::Home;
  apply_viewer_count_and_code(model);
  expire_notice(model);
  // The tick may have left the picker.
  if (model.screen != Screen::Share) stop_picker(model);
  ViewFingerprint after = model_view_fingerprint(model);
  const bool changed = picker_changed || update_changed || troubleshoot_changed || after != before;
  model.pumped_view = std::move(after);
  return changed;
}

void run_event_pump_task(ui::Window& window, std::weak_ptr<Tandor> model) {
  window.after(kPumpPeriod, [model = std::move(model)](ui::Window& w) { pump_tick(w, model); });
}

}  // namespace tandor::tray
