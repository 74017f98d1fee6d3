#include "tray/src/client/sign_in_step.hpp"

#include <fmt/format.h>

#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/friends/account_lists.hpp"
#include "tray/src/i18n/fill_template.hpp"

namespace tandor::tray {
namespace {

std::optional<Session> stored_session() {
  auto loaded = load_client_session();
  return loaded ? *loaded : std::nullopt;
}

// Why the child ended without a session; nothing while it still runs.
std::optional<std::string> failure_message(LoginChild& login) {
  auto exited = login.process.try_wait();
  if (!exited) return fmt::format("Could not check login status: {}", exited.error().message());
  if (!*exited) return std::nullopt;
  // Whatever the child left running with a copy of its error pipe goes before the reader's join.
  (void)login.process.terminate();
  login.readers.join();
  std::string line;
  if (login.text) {
    std::lock_guard lock(login.text->mutex);
    line = login.text->line;
  }
  if (!line.empty()) return line;
  if (!(*exited)->succeeded()) return fmt::format("Login process exited with {}", process::describe_child_exit(**exited));
  return std::string("Login was cancelled or timed out");
}

}  // namespace

void complete_sign_in(Tandor& model, Session session) {
  // A notice of the sign-in so far is spent; one about saving the account before may follow.
  model.notice.reset();
  if (!model.session || model.session->id != session.id) {
    stop_streaming(model);
    stop_watch_sessions(model);
    cancel_troubleshooting(model.troubleshoot, model.clock);
    save_model_preferences(model);
  }
  FriendsState& friends = model.friends_state;
  collect_all_session_peers(model);
  friends.people_seen.clear();
  reset_friend_actions(friends, model.clock);
  reset_home_state(model);

  adopt_account_lists(model.preferences, friends, session);
  friends.presence_by_id.clear();
  model.presence.error.reset();
  model.presence.since.reset();
  model.avatar_image.reset();
  stop_avatar_fetch(model.avatar_fetch, model.clock);
  model.avatar_fetch.pending_avatar_url = session.avatar_url;

  model.session = std::move(session);
  restart_presence(model);
  drop_login_session(model.login_session);
  model.screen = Screen::Home;
  model.hooks.show_window();
}

void apply_sign_in_result(Tandor& model) {
  if (!model.login_session) return;
  if (auto session = stored_session()) {
    complete_sign_in(model, std::move(*session));
    return;
  }
  std::optional<std::string> message = failure_message(*model.login_session);
  if (!message) return;
  auto again = load_client_session();
  if (again && *again) {
    complete_sign_in(model, std::move(**again));
    return;
  }
  if (again) {
    show_error_notice(model, std::move(*message));
  } else {
    // This one text follows the system's language, as the sign-in landing it stands on does.
    show_error_notice(model, fill_template_error_chain(ui_text(detect_system_language(), UiText::CouldNotLoadSession), again.error()));
  }
  drop_login_session(model.login_session);
}

}  // namespace tandor::tray
