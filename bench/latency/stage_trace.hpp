#pragma once
// Each stage's share of the path, from GStreamer's latency tracer: the time every buffer spends
// in each element, averaged per element and summed into stages by the element's name. The
// capture chain names its own elements; the rest are told by which side of the stream they are
// on. What the elements leave of the glass-to-glass mean is the capture: waiting for the next
// grab, the grab itself, and on the hosted path the wire.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::bench {

enum class Stage { Capture, Convert, Encode, Send, Receive, Decode };
inline constexpr std::size_t kStages = 6;
inline constexpr std::array<const char*, kStages> kStageNames{"capture", "convert", "encode", "send", "receive", "decode"};

// The host's process, the viewer's, or both in one pipeline (the plain chain).
enum class Side { Host, Viewer, OnePipeline };

Stage stage_of(std::string_view element, Side side);

class StageTrace {
 public:
  explicit StageTrace(Side side) : side_(side) {}

  // One "element-latency" record of the tracer, as it prints it.
  void take_record(std::string_view record);
  void set_recording(bool on);
  void clear();

  // Mean milliseconds a buffer spends in each stage; the capture is what the others leave of
  // `glass_mean_ms`.
  std::array<double, kStages> stage_ms(double glass_mean_ms) const;
  struct ElementTime {
    double mean_ms = 0;
    std::uint64_t buffers = 0;  // that left the element: fewer than upstream means it dropped some
  };
  // Each element's share, by name.
  std::map<std::string, ElementTime> element_times() const;
  // Adds another side's stages (the host's, for the hosted path) to this one's.
  void merge(const StageTrace& other);

 private:
  struct Sum {
    std::uint64_t ns = 0;
    std::uint64_t count = 0;
  };
  Side side_;
  bool recording_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Sum> elements_;
  std::map<std::string, Side> sides_;
};

// Sets the environment that makes GStreamer load the latency tracer; before gst_init.
void enable_latency_tracer();
// After gst_init: the tracer's records go to `trace` (replaced by later calls) instead of stderr.
void collect_tracer_records(StageTrace* trace);

// The environment for a child that traces into `path`.
std::map<std::string, std::string> tracer_environment(const std::string& path);
// The records of a child's trace file from byte `from` on; the file's size when `from` is none.
std::uint64_t read_trace_file(const std::string& path, std::optional<std::uint64_t> from, StageTrace* trace);

}  // namespace tandor::bench
