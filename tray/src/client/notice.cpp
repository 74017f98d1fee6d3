/*
 * Fills the model's single notice slot, overwriting what it held, so each new notice starts its
 * full lifetime again from the current time.
 */
#include "tray/src/client/notice.hpp"

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

void show_notice(Tandor& model, NoticeKind kind, std::string_view text) {
  model.notice = Notice{std::string(text), model.now() + kNoticeLife, kind};
}

void show_error_notice(Tandor& model, std::string text) {
  model.hooks.cue(SoundCue::ErrorAlert);
  model.notice = Notice{std::move(text), model.now() + kNoticeLife, NoticeKind::Error};
}

}  // namespace tandor::tray
