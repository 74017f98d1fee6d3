/*
 * Builds the client's root model in two steps. The first gathers what the run depends on
 * (environment, paths, stored session and preferences) into a plain start value, keeping load
 * failures in it as results. The second turns that value into a model and reports those failures
 * as one notice, so it can also be given a start value made by hand.
 */
#include "tray/src/client/app_model.hpp"

#include "common/environment.hpp"
#include "common/paths.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/client/update_handoff.hpp"
#include "tray/src/friends/account_lists.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/update/update_check.hpp"

namespace tandor::tray {
namespace {

// Nothing when both loads succeeded. When both failed, one text carries both errors, because the
// model is given a single notice at start.
std::optional<std::string> load_failure_text(Language language, const std::optional<Error>& session_error,
                                             const LoadedPreferences& preferences) {
  const std::optional<Error>& preferences_error = preferences.error;
  std::optional<std::string> text;
  if (session_error && preferences_error) {
    text = fill_template_error_chain(fill_template_error_chain(ui_text(language, UiText::CouldNotLoadSessionOrPreferences), *session_error),
                                     *preferences_error);
  } else if (session_error) {
    text = fill_template_error_chain(ui_text(language, UiText::CouldNotLoadSession), *session_error);
  } else if (preferences_error) {
    text = fill_template_error_chain(ui_text(language, UiText::CouldNotLoadPreferences), *preferences_error);
  }
  // The person may want what the unreadable file held: say where it went.
  if (text && preferences.moved_aside_to) {
    const std::string_view kept = is_portuguese(language) ? ". O arquivo ilegível foi guardado em {}." : ". The unreadable file was kept as {}.";
    *text += fill_template(kept, *preferences.moved_aside_to);
  }
  return text;
}

}  // namespace

AppModelStart app_model_start_from_environment(bool tray_available, const Clock& clock) {
  AppModelStart start;
  start.tray_available = tray_available;
  if (auto temp = paths::private_temp_dir()) start.temp_dir = *temp;
  start.server_variable = env_text("TANDOR_SERVER");
  start.default_relay = TANDOR_DEFAULT_RELAY;
  start.release_store = std::string(release_store_origin());
  start.runtime_search = default_runtime_search();
  std::error_code ec;
  // The error_code form does not throw; on failure it returns an empty path, which stands for an
  // unknown program.
  start.client_program = std::filesystem::read_symlink("/proc/self/exe", ec);
  start.session = load_client_session();
  start.preferences = load_preferences(clock);
  start.system_language = detect_system_language();
  return start;
}

std::shared_ptr<Tandor> build_app_model(const Clock& clock, const AppModelStart& start) {
  // Old hand-off copies first, before anything of this run could make a new one.
  if (start.temp_dir) remove_update_handoffs(*start.temp_dir);
  auto model = std::make_shared<Tandor>(clock);
  model->tray_available = start.tray_available;
  model->client_program = start.client_program;
  model->temp_dir = start.temp_dir;

  std::optional<Error> session_error;
  // A load can succeed and still hold no session. That means signed out and gives no notice; only
  // a failed load sets the error.
  if (start.session)
    model->session = *start.session;
  else
    session_error = start.session.error();

  const Preferences& stored = start.preferences.preferences;
  // A stored locale wins over the system's language. This is set before the failure text is built
  // below, which is worded in it.
  model->language = stored.locale.value_or(start.system_language);
  model->audio_haptics = stored.audio_haptics;
  model->preferences = stored;
  model->quality = effective_quality(stored);
  model->fps = effective_fps(stored);
  // The people stored before accounts existed become the signed-in account's suggestions.
  if (model->session) adopt_account_lists(model->preferences, model->friends_state, *model->session);
  model->update = start_update_controller(start.release_store, clock);
  model->runtime_search = start.runtime_search;
  // The address must be in place before the fetch starts on the next line. A picture that call
  // returns directly is shown at once; otherwise the image stays as it was.
  if (model->session) model->avatar_fetch.pending_avatar_url = model->session->avatar_url;
  if (auto picture = start_avatar_fetch(model->avatar_fetch, clock)) model->avatar_image = std::move(*picture);

  if (auto text = load_failure_text(model->language, session_error, start.preferences))
    model->notice = Notice{std::move(*text), model->now() + kNoticeLife, NoticeKind::Error};

  // An empty TANDOR_SERVER is taken as it is: the user asked for it.
  model->relay_url = start.server_variable ? *start.server_variable : start.default_relay;
  // A session that failed to load leaves the model without one, so the client opens on sign-in
  // with the error notice showing.
  model->screen = model->session ? Screen::Home : Screen::SignIn;
  model->rendered_screen = Screen::Home;
  return model;
}

}  // namespace tandor::tray
