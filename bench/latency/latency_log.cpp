/*
 * Measures how late each decoded picture reaches a sink and condenses the samples into summary
 * figures. A buffer probe on the sink's pad takes the time, maps the picture and passes its luma
 * to the log, which reads the stamp and stores the frame number with the delay. The probe runs on
 * the streaming thread while another thread polls the picture count and switches recording, so
 * those two are atomic and the samples sit behind a mutex.
 */
#include "bench/latency/latency_log.hpp"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>

#include "bench/latency/stamp_painter.hpp"

namespace tandor::bench {
namespace {

// Nearest rank, in milliseconds, of latencies sorted in microseconds.
double percentile_ms(const std::vector<std::uint64_t>& sorted_us, double fraction) {
  if (sorted_us.empty()) return 0;
  // The rank counts from 1: ten samples at 0.95 give 9.5, rounded up to rank 10, which is index 9.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted_us.size())));
  rank = std::clamp<std::size_t>(rank, 1, sorted_us.size());
  return static_cast<double>(sorted_us[rank - 1]) / 1000.0;
}

GstPadProbeReturn read_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  // Before mapping or reading, so that neither counts as latency.
  std::uint64_t now = monotonic_micros();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (buffer == nullptr || caps == nullptr) {
    if (caps != nullptr) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
  }
  GstVideoInfo video{};
  bool known = gst_video_info_from_caps(&video, caps) != 0;
  gst_caps_unref(caps);
  GstVideoFrame frame{};
  // A buffer that cannot be mapped is left out of every count, yet still passes on to the sink.
  if (!known || gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ) == 0) return GST_PAD_PROBE_OK;
  LumaView picture{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                   GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)};
  auto* log = static_cast<LatencyLog*>(data);
  log->take(picture, now);
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void LatencyLog::take(const LumaView& picture, std::uint64_t now_us) {
  // Counted before the recording check, so a caller can wait for the first picture while recording
  // is still off.
  pictures_.fetch_add(1);
  if (!recording_) return;
  auto stamp = read_code(picture);
  std::lock_guard lock(mutex_);
  if (!stamp) {
    ++unreadable_;
    return;
  }
  // A stamp from the future cannot happen on one clock; keep it visible as 0 rather than wrap.
  std::uint64_t latency = now_us > stamp->micros ? now_us - stamp->micros : 0;
  sightings_.push_back({stamp->frame, latency});
}

LatencyFigures LatencyLog::figures() const {
  std::lock_guard lock(mutex_);
  LatencyFigures figures;
  figures.seen = sightings_.size();
  figures.unreadable = unreadable_;
  if (sightings_.empty()) return figures;
  std::vector<std::uint32_t> frames;
  std::vector<std::uint64_t> latencies;
  for (const Sighting& sighting : sightings_) {
    frames.push_back(sighting.frame);
    latencies.push_back(sighting.latency_us);
  }
  std::sort(frames.begin(), frames.end());
  auto distinct = static_cast<std::uint64_t>(std::unique(frames.begin(), frames.end()) - frames.begin());
  figures.repeated = figures.seen - distinct;
  // Sorting makes arrival order irrelevant. Frames 10, 11, 11 and 14 give 3 distinct, 1 repeated
  // and (14 - 10 + 1) - 3 = 2 lost.
  figures.lost = (static_cast<std::uint64_t>(frames[distinct - 1]) - frames[0] + 1) - distinct;
  std::sort(latencies.begin(), latencies.end());
  double total_us = 0;
  for (std::uint64_t latency : latencies) total_us += static_cast<double>(latency);
  figures.mean_ms = total_us / static_cast<double>(latencies.size()) / 1000.0;
  figures.p50_ms = percentile_ms(latencies, 0.50);
  figures.p95_ms = percentile_ms(latencies, 0.95);
  figures.p99_ms = percentile_ms(latencies, 0.99);
  return figures;
}

void watch_sink(GstElement* sink, LatencyLog& log) {
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  // The probe stays on the pad after the reference taken above is dropped.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, read_buffer, &log, nullptr);
  gst_object_unref(pad);
}

}  // namespace tandor::bench
