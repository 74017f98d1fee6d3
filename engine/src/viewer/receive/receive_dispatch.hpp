#pragma once
// The receiving webrtcbin announces each incoming RTP stream with "pad-added" on a streaming
// thread. The dispatch keeps one audio and one video branch per run, builds it behind the pad,
// and hands the branch's workers to the run's owner, who joins them when the run ends.

#include <gst/gst.h>

#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/async/channel.hpp"
#include "common/error.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/playout_sync.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/src/webrtc/bus_watch.hpp"

namespace tandor::engine::viewer {

// Where the video branch ends: the viewer window, or a Matroska file encoded again with
// `encoder` (the codec's default file encoder when empty).
struct FileTarget {
  std::string path;
  std::optional<std::string> encoder;
};
using VideoReceiveTarget = std::variant<PlaybackWindowHandles, FileTarget>;

// Filled once by the run's owner; the first video pad that is claimed takes the target.
struct VideoTargetSlot {
  std::mutex mutex;
  std::optional<VideoReceiveTarget> target;
};
std::shared_ptr<VideoTargetSlot> new_video_target_slot(VideoReceiveTarget target);

// Shared by the run's owner and the pad-added handler; see receive_workers.hpp.
struct ReceiveWorkerState;
std::shared_ptr<ReceiveWorkerState> new_receive_worker_state();
// Stops new branches, waits for builds in flight, then stops and joins both workers, all by
// `deadline` (by default `kReceiveJoinLimit` from now); whatever is still running then is left
// to end by itself and named in the error.
std::optional<Error> join_receive_workers(ReceiveWorkerState& state,
                                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

struct WatchPadAddedContext {
  GstElement* pipeline = nullptr;  // held weakly by the handler
  std::shared_ptr<ReceiveWorkerState> workers;
  std::shared_ptr<PlayoutSync> playout_sync;
  std::shared_ptr<VideoTargetSlot> video_target;
  async::UnboundedSender<webrtc::PipelineFailure> failures;
  std::optional<PlaybackWindowHandles> window{};
  std::shared_ptr<MediaProgressCounters> progress{};
  std::shared_ptr<overlay::OverlayState> overlay_state{};
};

struct LoopbackPadAddedContext {
  GstElement* pipeline = nullptr;  // held weakly by the handler
  std::shared_ptr<ReceiveWorkerState> workers;
  std::shared_ptr<PlayoutSync> playout_sync;
  std::shared_ptr<VideoTargetSlot> video_target;
  std::shared_ptr<overlay::OverlayState> overlay_state{};
  std::optional<PlaybackWindowHandles> window{};
};

// Connect "pad-added" of the receiving webrtcbin; the handler owns its context. Return the
// handler id, for the owner to disconnect before it joins the workers.
gulong connect_watch_pad_added(GstElement* webrtcbin, WatchPadAddedContext context);
gulong connect_loopback_pad_added(GstElement* webrtcbin, LoopbackPadAddedContext context);

}  // namespace tandor::engine::viewer
