#pragma once
// What a join would otherwise stop for in its middle, made ready while the relay connection is
// set up and the host prepares its offer: the peer connection's certificate and plugins, the
// plugins the receive branch loads, the video sink's XVideo check, and the overlay's faces and
// icon renderer.

#include <chrono>

#include "engine/src/webrtc/warm_up.hpp"

namespace tandor::engine::viewer {

class JoinWarmUp {
 public:
  // Starts the thread "join-warm-up".
  JoinWarmUp();

  // Waits until every step has run; for tests and benchmarks.
  bool wait_done(std::chrono::milliseconds limit) { return warm_up_.wait_done(limit); }

 private:
  webrtc::WarmUp warm_up_;
};

}  // namespace tandor::engine::viewer
