#pragma once
// Keeps the viewer's sinks ahead of their input: when a buffer reaches a sink too close to or
// past its rendering time, every sink of the pipeline gets the same larger `ts-offset`; a sink
// whose input stays more than a second late for a second plays unsynchronised instead.

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/src/gst/weak_element.hpp"

namespace tandor::engine::viewer {

inline constexpr std::int64_t kAudioLeadNs = 20'000'000;     // audio must arrive this early
inline constexpr std::int64_t kVideoGraceNs = 40'000'000;    // video may arrive this late
inline constexpr std::int64_t kHeadroomNs = 60'000'000;      // a correction leaves this much ahead
inline constexpr std::int64_t kMaxOffsetNs = 1'000'000'000;  // corrections beyond this are not made
inline constexpr std::uint64_t kLateLimitNs = 1'000'000'000;  // lateness lasting this long unsyncs

// One buffer's timing as the probe sees it; every time in nanoseconds.
struct PlayoutTiming {
  std::uint64_t observed = 0;        // the pipeline's running time now
  std::uint64_t buffer_running = 0;  // the running time of the buffer's PTS
  std::uint64_t latency = 0;         // the sink's latency
  std::uint64_t render_delay = 0;    // the sink's render delay
  std::int64_t offset = 0;           // the ts-offset in force
  bool audio = false;
  std::optional<std::uint64_t> late_since{};  // this kind's marker
};

enum class PlayoutAction { Pass, Correct, Drop, Unsynchronize };

struct PlayoutDecision {
  PlayoutAction action = PlayoutAction::Pass;
  std::int64_t new_offset = 0;               // Correct only
  std::uint64_t expired = 0;                 // Unsynchronize only: how long the lateness lasted
  std::optional<std::uint64_t> late_since{};  // the marker to keep for this kind

  friend bool operator==(const PlayoutDecision&, const PlayoutDecision&) = default;
};

PlayoutDecision decide_playout(const PlayoutTiming& timing);

// Shared by the timing probes of one receive pipeline's sinks.
struct PlayoutSync {
  std::mutex lock;
  std::optional<std::uint64_t> late_since_video;
  std::optional<std::uint64_t> late_since_audio;
  std::vector<std::unique_ptr<WeakElement>> sinks;  // registration order
  std::int64_t offset = 0;
  bool resync_pending = false;  // the audio sink has not yet seen the last offset change
};

// Makes the pipeline run on the system clock, then starts its correction record.
std::shared_ptr<PlayoutSync> new_playout_sync(GstElement* pipeline);

// Registers `sink` (a base sink) and watches the buffers reaching its "sink" pad.
Status install_playback_timing_probe(std::shared_ptr<PlayoutSync> sync, GstElement* sink, bool audio,
                                     std::string role);

GstPadProbeReturn correct_playout_timing(GstPad* pad, GstPadProbeInfo* info, gpointer data);

}  // namespace tandor::engine::viewer
