#pragma once
// The desktop's "enable animations" setting, which stands for the client-area animation switch:
// GSettings org.gnome.desktop.interface enable-animations when that schema is installed, else on.

namespace tandor::engine::viewer {

class AnimationSetting {
 public:
  AnimationSetting();
  ~AnimationSetting();
  AnimationSetting(const AnimationSetting&) = delete;
  AnimationSetting& operator=(const AnimationSetting&) = delete;

  // Reads the current value; cheap enough for a 250 ms tick.
  bool enabled() const;

 private:
  void* settings_ = nullptr;  // GSettings*, absent without the schema or key
};

}  // namespace tandor::engine::viewer
