#pragma once
// The desktop's "enable animations" setting, which stands for the client-area animation switch:
// GSettings org.gnome.desktop.interface enable-animations when that schema is installed, else on.

#include <optional>

namespace tandor::platform {

class AnimationSetting {
 public:
  AnimationSetting();
  ~AnimationSetting();
  AnimationSetting(const AnimationSetting&) = delete;
  AnimationSetting& operator=(const AnimationSetting&) = delete;

  // Reads the current value; cheap enough for a per-frame or 250 ms tick.
  bool enabled() const;

 private:
  void* settings_ = nullptr;  // GSettings*, absent without the schema or key
};

// Pins what every AnimationSetting reports, in this whole process, until it is given nothing
// again. Tests use it to see both looks regardless of the machine's desktop.
void override_animation_setting(std::optional<bool> enabled);

}  // namespace tandor::platform
