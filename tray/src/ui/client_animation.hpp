#pragma once
// The desktop's animation switch, read afresh at each use on the UI thread, so a change of the
// setting shows at the next render. Header-only so that the hover wash can share it.

#include "platform/desktop/animation_setting.hpp"

namespace tandor::tray {

inline bool client_area_animation() {
  thread_local platform::AnimationSetting setting;
  return setting.enabled();
}

}  // namespace tandor::tray
