#pragma once
// Reads the stamp of every picture reaching a sink and keeps, while recording, how late each
// one arrived; then turns that into the figures the benchmark prints.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bench/latency/barcode.hpp"

namespace tandor::bench {

struct LatencyFigures {
  std::uint64_t seen = 0;        // pictures whose code read
  std::uint64_t unreadable = 0;  // pictures whose code did not
  std::uint64_t repeated = 0;    // pictures showing a painted frame already seen
  std::uint64_t lost = 0;        // painted frames never seen, between the first and last seen
  double mean_ms = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double p99_ms = 0;
};

class LatencyLog {
 public:
  // Called on the sink's streaming thread with the luma of a picture that reached it at `now_us`.
  void take(const LumaView& picture, std::uint64_t now_us);

  std::uint64_t pictures() const { return pictures_.load(); }
  void set_recording(bool on) { recording_ = on; }
  LatencyFigures figures() const;

 private:
  struct Sighting {
    std::uint32_t frame = 0;
    std::uint64_t latency_us = 0;
  };

  std::atomic<std::uint64_t> pictures_{0};
  std::atomic<bool> recording_{false};
  mutable std::mutex mutex_;
  std::vector<Sighting> sightings_;
  std::uint64_t unreadable_ = 0;
};

// The decoders' own output, whose first plane is the luma the stamp is read from: converting to
// grey first would add 5 to 10 ms a picture that no viewer pays.
inline constexpr const char* kDecodedCaps = "video/x-raw,format=I420";

// Reads every buffer that reaches `sink` (kDecodedCaps) into `log`, which must outlive the sink.
void watch_sink(GstElement* sink, LatencyLog& log);

}  // namespace tandor::bench
