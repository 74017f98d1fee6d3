#pragma once
// What the share and watch children recorded, turned into what the user sees: quality notices,
// the end of a share, viewer windows that connect, end or get one more try, viewers coming and
// going, and a new share code on the clipboard. Steps of the event pump.

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

void apply_share_child(Tandor& model);
void apply_watch_children(Tandor& model);
void apply_viewer_count_and_code(Tandor& model);

}  // namespace tandor::tray
