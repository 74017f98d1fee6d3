#pragma once
// The synchronous bus handler of the long-running pipelines (host capture, viewer receive):
// end of stream, errors, warnings and latency, reported in the engine's lines, and failures
// handed to the run's owner. Also the host's capture progress probe.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/async/channel.hpp"
#include "common/error.hpp"
#include "engine/src/webrtc/stage_events.hpp"

namespace tandor::engine::webrtc {

struct PipelineFailure {
  std::string path{};  // object path of the element that posted the error; empty without one
  std::string text{};
};

struct BusHandler {
  async::UnboundedSender<PipelineFailure> sender;
  async::UnboundedReceiver<PipelineFailure> receiver;
};

// Replaces any earlier synchronous handler. Every message is dropped, so nothing else can read
// this bus. The sender may be handed to other failure sources.
Result<BusHandler> install_bus_handler(GstElement* pipeline, std::string role, std::shared_ptr<StageEventSink> tracker);

// "GStreamer error from {path}: {message} ({debug})", control characters replaced.
std::string pipeline_error_text(std::string_view path, std::string_view message, std::string_view debug);

struct CaptureRateCounters {
  std::chrono::steady_clock::time_point capture_start;
  std::shared_ptr<std::atomic<uint64_t>> last_frame_ms;
  std::shared_ptr<std::atomic<uint64_t>> captured_frames;
};

// Per buffer: the whole milliseconds since `capture_start` into `last_frame_ms`, and one more
// captured frame.
void install_capture_progress_probe(GstPad* pad, const CaptureRateCounters& counters);

// preview: the first buffer on `pad` tells `tracker` the first video frame arrived; the probe
// then removes itself.
void install_preview_first_frame_probe(GstPad* pad, std::shared_ptr<StageEventSink> tracker);

}  // namespace tandor::engine::webrtc
