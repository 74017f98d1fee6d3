/*
 * Spaces out forced key frame requests by remembering when the last one was admitted.
 */
#include "engine/src/host/keyframe_requests.hpp"

#include <gst/video/video-event.h>

namespace tandor::engine::host {

bool KeyframeLimiter::admit(Clock::time_point now, KeyframeAsker asker) {
  std::lock_guard lock(mutex_);
  // With the last request at 1000 ms, a Stream request at 1150 is dropped and one at 1200 goes
  // out; a NewViewer request at 1150 goes out and moves the mark to 1150.
  if (asker == KeyframeAsker::Stream && last_ && (now < *last_ || now - *last_ < kKeyframeSpacing)) return false;
  last_ = now;
  return true;
}

void KeyframeLimiter::refused(Clock::time_point when) {
  std::lock_guard lock(mutex_);
  // A later request's mark stays.
  if (last_ == when) last_.reset();
}

bool request_keyframe_with(KeyframeLimiter& limiter, GstElement* element, KeyframeLimiter::Clock::time_point now,
                           KeyframeAsker asker) {
  if (!limiter.admit(now, asker)) return false;
  GstEvent* event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
  if (gst_element_send_event(element, event)) return true;
  limiter.refused(now);
  return false;
}

void request_keyframe(GstElement* element, KeyframeAsker asker) {
  static KeyframeLimiter limiter;
  request_keyframe_with(limiter, element, KeyframeLimiter::Clock::now(), asker);
}

}  // namespace tandor::engine::host
