#pragma once
// Forced keyframes for the shared encoder. Every viewer's start-up, the 2 s rhythm and recovery
// all ask the one encoder, so requests are limited to one per 200 ms across the process.

#include <chrono>
#include <mutex>
#include <optional>

#include <gst/gst.h>

namespace tandor::engine::host {

inline constexpr std::chrono::milliseconds kKeyframeSpacing{200};

// A viewer that has just connected shows nothing until its first key frame, so its request is
// never held back by another viewer's; it still counts as the last request.
enum class KeyframeAsker { Stream, NewViewer };

class KeyframeLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // True when a request made at `now` may go out; it then counts as the last request.
  bool admit(Clock::time_point now, KeyframeAsker asker = KeyframeAsker::Stream);
  // A request that the element refused no longer holds back the next one.
  void refused(Clock::time_point when);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_{};
};

// Sends an upstream force-key-unit event (all headers) to `element`, within the process limit.
void request_keyframe(GstElement* element, KeyframeAsker asker = KeyframeAsker::Stream);

// The same with a limiter of the caller's and the time given, for tests; true when sent.
bool request_keyframe_with(KeyframeLimiter& limiter, GstElement* element, KeyframeLimiter::Clock::time_point now,
                           KeyframeAsker asker = KeyframeAsker::Stream);

}  // namespace tandor::engine::host
