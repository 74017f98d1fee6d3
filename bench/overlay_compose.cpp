// What the controls cost per frame at 1080p with the controls shown and a watcher roster.
// Composing alone: a full rebuild (every layer drawn), a cached frame (nothing changed) and a pulse
// step (only the status pill drawn again). Composing plus blending into the 1080p frame the sink
// shows: the window's own blend, in each format a sink takes, next to GStreamer's generic blend of
// the same composition into a decoded frame, which is what the overlay element did before conversion. And the hand-over from
// the joining surface: each frame of its fade, layers and blend. Prints medians and 95th
// percentiles.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/spread.hpp"
#include "engine/src/overlay/composition/composition_blend.hpp"
#include "engine/src/overlay/composition/compose_overlay.hpp"
#include "engine/src/overlay/composition/surface_handover.hpp"

namespace {

using namespace std::chrono_literals;
using tandor::Clock;
using namespace tandor::engine::overlay;

using tandor::bench::Spread;
using tandor::bench::time_rounds;

void print(const char* what, const Spread& f, const char* note = "") {
  std::printf("%-52s median %8.1f us   p95 %8.1f us%s\n", what, f.median, f.p95, note);
}

const char* path_note(ComposeOutcome expected, ComposeOutcome seen) {
  return expected == seen ? "" : "   (did not take the expected path)";
}

// A frame of the given format, mapped for writing for as long as it lives.
struct Frame {
  GstVideoInfo info{};
  GstBuffer* buffer = nullptr;
  GstVideoFrame frame{};
  Frame(GstVideoFormat format, int width, int height) {
    gst_video_info_set_format(&info, format, width, height);
    buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(buffer, 0, 90, GST_VIDEO_INFO_SIZE(&info));
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_READWRITE);
  }
  ~Frame() {
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(buffer);
  }
};

void shown_controls(OverlayState& state, std::uint32_t window_width, std::uint32_t window_height) {
  state.frame_width = 1920;
  state.frame_height = 1080;
  state.window_width = window_width;
  state.window_height = window_height;
  state.controls_held_open = true;
  state.viewer_count = 5;
  state.host_name = "Maya";
  state.incoming_kbps = 8400;
  tandor::signal::message::WatchRoster roster;
  for (const char* name : {"Mira", "Jonas", "Zoe", "Ana"}) roster.others.push_back(tandor::signal::message::WatchProfile{name, nullptr});
  roster.can_share_profile = true;
  set_overlay_roster(state, roster);
  state.roster_pinned = true;
}

}  // namespace

int main() {
  gst_init(nullptr, nullptr);
  const Clock::MonotonicTime t0 = std::chrono::steady_clock::now();
  const Clock::MonotonicTime settled = t0 + 2s;
  ComposeOutcome outcome{};
  {
    OverlayState state(false, 0, true, nullptr, t0);
    shown_controls(state, 1280, 720);
    compose_overlay(state, t0 + 1s, &outcome);  // fonts, icon cache and tweens settle
    const Spread full = time_rounds(200, [&](int) {
      state.composition_stale = true;
      compose_overlay(state, settled, &outcome);
    });
    print("compose_overlay 1080p full", full, path_note(ComposeOutcome::Full, outcome));
    const Spread cached = time_rounds(2000, [&](int) { compose_overlay(state, settled, &outcome); });
    print("compose_overlay 1080p cached", cached, path_note(ComposeOutcome::Reused, outcome));
    // One pulse step is 40 ms; the tweens have long settled, so only the pill changes.
    const Spread pill = time_rounds(400, [&](int i) { compose_overlay(state, settled + (i + 1) * 40ms, &outcome); });
    print("compose_overlay 1080p pill only", pill, path_note(ComposeOutcome::PillOnly, outcome));
  }

  // The 1080p video full screen: the sink's frame is 1920 x 1080 and the controls are drawn for it.
  OverlayState state(false, 0, true, nullptr, t0);
  shown_controls(state, 1920, 1080);
  compose_overlay(state, t0 + 1s, &outcome);
  Frame shown(GST_VIDEO_FORMAT_BGRx, 1920, 1080);
  BlendCache cache;
  auto compose_and_blend = [&](Clock::MonotonicTime now) {
    CompositionPtr c = compose_overlay(state, now, &outcome);
    blend_composition_into_frame(shown.frame, c.get(), 1920, 1080, cache);
  };
  const Spread blend_cached = time_rounds(600, [&](int) { compose_and_blend(settled); });
  print("compose + blend into 1080p, cached frame", blend_cached, path_note(ComposeOutcome::Reused, outcome));
  const Spread blend_pulse = time_rounds(400, [&](int i) { compose_and_blend(settled + (i + 1) * 40ms); });
  print("compose + blend into 1080p, pulse step", blend_pulse, path_note(ComposeOutcome::PillOnly, outcome));
  const Spread blend_full = time_rounds(200, [&](int) {
    state.composition_stale = true;
    compose_and_blend(settled);
  });
  print("compose + blend into 1080p, full rebuild", blend_full, path_note(ComposeOutcome::Full, outcome));
  // Frames as they come at 60 fps, in every format a sink takes (an XVideo sink is given the
  // decoder's I420 or one of the others): the pill's pulse redraws it every 40 ms, the rest is reused.
  for (GstVideoFormat format : {GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12,
                                GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY}) {
    Frame target(format, 1920, 1080);
    const Spread stream = time_rounds(600, [&](int i) {
      CompositionPtr c = compose_overlay(state, settled + std::chrono::microseconds(16667) * i, &outcome);
      blend_composition_into_frame(target.frame, c.get(), 1920, 1080, cache);
    });
    const std::string what = std::string("compose + blend into 1080p ") + gst_video_format_to_string(format) + ", 60 fps frames";
    print(what.c_str(), stream);
  }

  state.vignette = ShadePreset::Off;
  const Spread blend_unshaded = time_rounds(600, [&](int) { compose_and_blend(settled); });
  print("compose + blend into 1080p, cached frame, no shade", blend_unshaded, path_note(ComposeOutcome::Reused, outcome));
  state.vignette = ShadePreset::Soft;
  compose_and_blend(settled);

  // What the overlay element did before: GStreamer's blend into the decoded frame.
  CompositionPtr settled_composition = compose_overlay(state, settled, &outcome);
  Frame decoded(GST_VIDEO_FORMAT_I420, 1920, 1080);
  print("gst blend into decoded 1080p I420 (the old path)", time_rounds(40, [&](int) {
          gst_video_overlay_composition_blend(settled_composition.get(), &decoded.frame);
        }));

  // The hand-over: every frame of the fade, at 60 fps, its layers under the controls and the blend.
  state.surface_progress = 0.8f;
  const Spread handover = time_rounds(240, [&](int i) {
    const float t = static_cast<float>(i % 26) / 26.0f;
    CompositionPtr controls = compose_overlay(state, settled, &outcome);
    CompositionPtr layered = compose_surface_handover(state, t, controls.get());
    blend_composition_into_frame(shown.frame, layered.get(), 1920, 1080, cache);
  });
  print("hand-over frame into 1080p (layers + blend)", handover);
  Frame planar(GST_VIDEO_FORMAT_I420, 1920, 1080);
  const Spread planar_handover = time_rounds(240, [&](int i) {
    const float t = static_cast<float>(i % 26) / 26.0f;
    CompositionPtr controls = compose_overlay(state, settled, &outcome);
    CompositionPtr layered = compose_surface_handover(state, t, controls.get());
    blend_composition_into_frame(planar.frame, layered.get(), 1920, 1080, cache);
  });
  print("hand-over frame into 1080p I420 (layers + blend)", planar_handover);
  const Spread old_handover = time_rounds(26, [&](int i) {
    CompositionPtr controls = compose_overlay(state, settled, &outcome);
    CompositionPtr layered = compose_surface_handover(state, static_cast<float>(i) / 26.0f, controls.get());
    gst_video_overlay_composition_blend(layered.get(), &decoded.frame);
  });
  print("hand-over frame, gst blend into I420 (the old path)", old_handover);
  return 0;
}
