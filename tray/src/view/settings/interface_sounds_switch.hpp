#pragma once
// The Audio haptics switch: a track with an accent fill and a knob that slide between off and on.

#include <memory>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// `sliding`: the switch was just toggled and animations are on, so fill and knob move.
ui::Element render_interface_sounds_switch(const std::shared_ptr<Tandor>& model, bool sliding);

}  // namespace tandor::tray
