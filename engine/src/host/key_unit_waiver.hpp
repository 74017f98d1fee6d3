#pragma once
// The encoder honours a forced key frame at most once a second after its last key frame, and a
// viewer that has just connected has nothing to show until one comes. Its request is let
// through at once: the waiver lifts the encoder's interval until the next key frame leaves it.

#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine::host {

class KeyUnitWaiver {
 public:
  // `encoder` is configured already; one without the interval has nothing to waive.
  explicit KeyUnitWaiver(GstElement* encoder);

  // Call just before the forced key frame request that must not wait.
  void waive_once();

  // Shared with the probe that puts the interval back.
  struct State {
    guint64 interval = 0;  // ns; 0: the encoder has no interval
    std::mutex mutex{};
    bool waived = false;
  };

 private:
  GstPtr<GstElement> encoder_;
  std::shared_ptr<State> state_;
};

}  // namespace tandor::engine::host
