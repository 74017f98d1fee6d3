#pragma once
// One background thread per WebRTC connection: every tick it writes the stage counters as
// "media-progress", asks whether the viewer's window still answers, and requests webrtcbin's
// statistics, which come back as "webrtc-stats" and "ice-route". It never changes the pipeline.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/src/media_diagnostics/stage_probes.hpp"

namespace tandor::engine {

// True when the viewer's window answered within its own short limit; false when it is hung,
// gone or not created yet. The check bounds its own wait: it runs on the monitor thread.
using WindowResponsiveCheck = std::function<bool()>;

struct MediaMonitorOptions {
  std::chrono::milliseconds tick_period{2000};
};

// Owns the thread. Dropping or reassigning the handle stops the thread and waits for the tick
// it may be in to finish.
class MediaMonitor {
 public:
  struct Shared;

  MediaMonitor(std::shared_ptr<Shared> shared, std::thread thread);
  MediaMonitor(MediaMonitor&& other) noexcept = default;
  MediaMonitor& operator=(MediaMonitor&& other) noexcept;
  MediaMonitor(const MediaMonitor&) = delete;
  MediaMonitor& operator=(const MediaMonitor&) = delete;
  ~MediaMonitor();

 private:
  void stop();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Nothing without the media diagnostics writer. Only a weak reference to `webrtcbin` is kept:
// the monitor ends at its next tick once the element is gone. No counters: no "media-progress",
// statistics still requested. An empty check writes "ui_responsive" null.
std::optional<MediaMonitor> start_media_monitor(GstElement* webrtcbin, std::string role,
                                                std::shared_ptr<MediaProgressCounters> counters,
                                                WindowResponsiveCheck window_check = {});
std::optional<MediaMonitor> start_media_monitor(GstElement* webrtcbin, std::string role,
                                                std::shared_ptr<MediaProgressCounters> counters,
                                                WindowResponsiveCheck window_check, MediaMonitorOptions options);

// The same as dropping the handle.
void stop_media_monitor(std::optional<MediaMonitor>& monitor);

}  // namespace tandor::engine
