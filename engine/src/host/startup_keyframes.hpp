#pragma once
// A burst of keyframe requests once a viewer's connection is up (at about 0, 250, 750 and
// 1500 ms), so a newcomer's decoder starts soon even if the first keyframe was lost. The first
// is the one the viewer's stream starts with: neither the process limit nor the encoder's own
// interval holds it back.

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include <gst/gst.h>

#include "common/error.hpp"
#include "engine/src/host/blocking_queue.hpp"
#include "engine/src/host/key_unit_waiver.hpp"

namespace tandor::engine::host {

enum class KeyframeCommand { Start, Stop };
using KeyframeCommands = BlockingQueue<KeyframeCommand>;

inline constexpr std::array<std::chrono::milliseconds, 3> kStartupKeyframeWaits{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(750)};

// The worker's state: weak references only, so it never keeps the tee or the webrtcbin alive.
struct StartupKeyframeState {
  std::shared_ptr<KeyframeCommands> commands{};
  std::array<std::chrono::milliseconds, 3> waits = kStartupKeyframeWaits;
  GWeakRef element{};    // the video tee
  GWeakRef webrtcbin{};  // the viewer's peer element
  std::shared_ptr<KeyUnitWaiver> waiver{};  // none: the encoder's interval applies to all
  bool first_request_pending = true;
};

// One request of a burst: true when a request went out. The first request skips the check
// that the peer connection is connected.
bool request_startup_keyframe(StartupKeyframeState& state);

void run_startup_keyframe_worker(StartupKeyframeState& state);

class StartupKeyframeWorker {
 public:
  StartupKeyframeWorker() = default;
  StartupKeyframeWorker(StartupKeyframeWorker&&) noexcept = default;
  StartupKeyframeWorker& operator=(StartupKeyframeWorker&&) noexcept = default;
  ~StartupKeyframeWorker() { stop(); }

  // Starts the "startup-keyframes" thread; it waits for start().
  static Result<StartupKeyframeWorker> spawn(GstElement* element, GstElement* webrtcbin,
                                             std::shared_ptr<KeyUnitWaiver> waiver,
                                             std::array<std::chrono::milliseconds, 3> waits = kStartupKeyframeWaits);

  std::shared_ptr<KeyframeCommands> commands() const { return commands_; }
  // Sends stop, closes the queue and joins the thread.
  void stop();

 private:
  std::shared_ptr<KeyframeCommands> commands_{};
  std::thread thread_{};
};

}  // namespace tandor::engine::host
