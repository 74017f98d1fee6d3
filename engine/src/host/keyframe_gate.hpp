#pragma once
// A viewer's video, held back until its stream can start: nothing passes before the viewer's
// connection is up (it would be lost on the way), and after that nothing until a key frame, so
// the viewer's first picture decodes on its own and its decoder never has to ask for one.

#include <atomic>
#include <memory>

#include <gst/gst.h>

namespace tandor::engine::host {

class KeyframeGate {
 public:
  // The connection is up: the next key frame opens the gate for good.
  void arm();
  // Whether a buffer passes; a key frame that passes opens the gate.
  bool pass(bool key_frame);

 private:
  enum class State { Closed, Armed, Open };
  std::atomic<State> state_{State::Closed};
};

// Drops the buffers reaching `pad` that `gate` holds back.
void install_keyframe_gate(GstPad* pad, std::shared_ptr<KeyframeGate> gate);

}  // namespace tandor::engine::host
