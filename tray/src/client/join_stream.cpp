/*
 * Turns free text into a share code and opens a viewer for it. The text is trimmed, put in upper
 * case and checked, then refused if it is already being watched, is one of the user's own codes or
 * the media runtime is missing. A child is started after all these checks, and the model gains a
 * watch session only if that start succeeds.
 */
#include "tray/src/client/join_stream.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/supervisor/engine_command.hpp"

namespace tandor::tray {
namespace {

// I, O, 0 and 1 are absent, so "ABC-1O4" is no share code.
constexpr std::string_view kShareCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::uint8_t kJoinClick = 2;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

bool is_share_code(std::string_view text) {
  // The length is tested first, so text[3] exists when it is read.
  if (text.size() != 7 || text[3] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 3 && kShareCodeAlphabet.find(text[i]) == std::string_view::npos) return false;
  return true;
}

void join_stream_by_code(Tandor& model, std::string text) {
  // Text that is not valid UTF-8 skips the trimming. It holds a byte outside ASCII, so
  // is_share_code refuses it later. A valid " abc-234 " becomes "ABC-234".
  const std::string_view trimmed = unicode::is_valid_utf8(text) ? unicode::trim_white_space(text) : std::string_view(text);
  if (trimmed.empty()) {
    show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::CopyAStreamCodeFirst));
    return;
  }
  const std::string code = ascii_upper(trimmed);
  if (!is_share_code(code)) {
    show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::NoStreamCodeOnClipboard));
    return;
  }
  const auto& watches = model.watch_sessions;
  if (std::any_of(watches.begin(), watches.end(), [&](const WatchSession& w) { return w.code == code; })) {
    show_notice(model, NoticeKind::Info, fill_template(ui_text(model.language, UiText::AlreadyWatching), code));
    return;
  }
  const auto& own = model.preferences.own_codes;
  if (std::find(own.begin(), own.end(), code) != own.end()) {
    show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::OwnStreamCode));
    return;
  }
  if (!find_gstreamer_runtime(model.runtime_search)) {
    show_error_notice(model, std::string(ui_text(model.language, UiText::MediaRuntimeMissing)));
    return;
  }
  // Read before the new session is added, because `watches` refers to the live list: the first
  // viewer gets 0, and a third beside two open ones gets 2.
  const std::size_t cascade = watches.size();
  auto child = model.hooks.start_watch ? model.hooks.start_watch(code, model.relay_url, cascade)
                                       : Result<EngineChild>(std::unexpected(Error("could not start the tandor binary")));
  if (!child) {
    show_error_notice(model, child.error().message());
    return;
  }
  model.watch_sessions.push_back(WatchSession{std::move(*child), code, model.relay_url, cascade, false, false, 1});
  // A running share keeps its screen, and so does Home; from elsewhere the picker is stopped and
  // Watching is shown.
  if (!model.host_session && model.screen != Screen::Home) {
    stop_picker(model);
    model.screen = Screen::Watching;
  }
  model.notice.reset();
  model.hooks.click(kJoinClick);
}

}  // namespace tandor::tray
