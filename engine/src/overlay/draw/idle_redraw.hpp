#pragma once
// Keeps the overlay alive while video stalls: the last real frame is kept, and whenever the
// overlay would look different and no real frame came for 50 ms, a copy of it marked with the
// TandorOverlayRedraw meta (and without timestamps) is pushed through the overlay element again.
// While the connection surface hands over to the video, copies keep the draws close enough
// together for its fade to keep its pace, however seldom real frames come.

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/error.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

// The diagnostics' stage probes know the copies by this meta and do not count them as video.
inline constexpr const char* kOverlayRedrawMeta = kOverlayRedrawMetaName;

struct LastVideoFrame {
  std::mutex mutex;
  std::optional<Clock::MonotonicTime> arrived_at;
  GstBuffer* buffer = nullptr;  // one reference while present
  bool redraw_in_progress = false;
  ~LastVideoFrame();
  void clear();
};

// Once per process.
void register_overlay_redraw_meta();
Status add_overlay_redraw_meta(GstBuffer* buffer);

// Keeps the last real buffer; flushes, new streams, caps, segments and end of stream drop it.
void keep_last_video_frame(LastVideoFrame& slot, GstPadProbeInfo* info, Clock::MonotonicTime now);

// Whether the hand-over's fade (or its wait for the first presented frame) is running and the
// last draw is old enough that the next must not wait for a real frame. Caller holds the lock.
bool hand_over_redraw_due(const OverlayState& state, Clock::MonotonicTime now);

// Whether the overlay would look different from the cached composition. Caller holds the lock.
bool overlay_needs_redraw(const OverlayState& state, Clock::MonotonicTime now);

// Starts the probe and the thread "overlay-idle-redraw"; the result stops and joins both.
Result<std::function<void()>> start_overlay_idle_redraw(GstPad* sink_pad, const std::shared_ptr<OverlayState>& state);

}  // namespace tandor::engine::overlay
