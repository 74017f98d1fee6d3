#pragma once
// The friend texts in the interface language, and the notices that friend handling asks the
// shell to show.

#include <string>
#include <string_view>

#include "tray/src/i18n/language.hpp"

namespace tandor::tray {

// The entry whose English text is `english`, in `language`; the English text itself when the
// tables hold no such entry.
std::string_view localized(Language language, std::string_view english);

enum class NoticeKind { Info = 0, Success = 1, Error = 2 };

// An error notice is shown with the error cue (the shell's show_error_notice plays it).
struct FriendsNotice {
  NoticeKind kind = NoticeKind::Info;
  std::string text;
  friend bool operator==(const FriendsNotice&, const FriendsNotice&) = default;
};

}  // namespace tandor::tray
