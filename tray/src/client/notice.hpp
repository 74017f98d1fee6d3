#pragma once
// The one transient notice of the main window: the newest wins, and it lasts 4 s.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.hpp"
#include "tray/src/friends/friends_text.hpp"

namespace tandor::tray {

// NoticeKind (0 info, 1 success, 2 error) comes with the friends texts, whose notices the shell
// shows as they are.

inline constexpr std::chrono::seconds kNoticeLife{4};

struct Notice {
  std::string text;
  Clock::MonotonicTime deadline;
  NoticeKind kind = NoticeKind::Info;
};

struct Tandor;

// Replaces any notice; plays nothing.
void show_notice(Tandor& model, NoticeKind kind, std::string_view text);
// Plays the error cue first, then shows `text` as an error notice.
void show_error_notice(Tandor& model, std::string text);

}  // namespace tandor::tray
