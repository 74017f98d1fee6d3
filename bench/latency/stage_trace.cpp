/*
 * Collects the per-element times of GStreamer's latency tracer and groups them into stages.
 * Records arrive either live, through a debug log function that forwards them to the current
 * collector, or from a child process's trace file read afterwards. Both routes end in take_record,
 * which sums time and buffers per element while recording is on. After the two sides are merged,
 * stage_ms sorts the element means into stages and gives the unexplained rest to the capture.
 */
#include "bench/latency/stage_trace.hpp"

#include <gst/gst.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tandor::bench {
namespace {

constexpr std::string_view kRecord = "element-latency,";

// A field of a serialised structure: `name=(type)value` or `name=(type)"value"`.
std::optional<std::string_view> field(std::string_view record, std::string_view name) {
  auto at = record.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the type in parentheses: "time=(guint64)1500000, ts=" yields 1500000. An unquoted value
  // ends at a comma, a semicolon or the end of the text.
  auto start = record.find(')', at);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = record.substr(start + 1);
  if (!rest.empty() && rest.front() == '"') {
    auto end = rest.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(1, end - 1);
  }
  auto end = rest.find_first_of(",;");
  return rest.substr(0, end);
}

bool starts(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// The mutex is held while a record is delivered, so once collect_tracer_records has swapped the
// pointer, no thread is still using the old trace and it may be destroyed.
StageTrace* g_collector = nullptr;
std::mutex g_collector_mutex;

void log_tracer_record(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                       GstDebugMessage* message, gpointer) {
  if (std::string_view(gst_debug_category_get_name(category)) != "GST_TRACER") return;
  const gchar* text = gst_debug_message_get(message);
  if (text == nullptr) return;
  std::lock_guard lock(g_collector_mutex);
  if (g_collector != nullptr) g_collector->take_record(text);
}

}  // namespace

// Names with a fixed stage are tested first, and the side settles the rest: a plain "queue" is
// Send on the host and Receive on the viewer.
Stage stage_of(std::string_view element, Side side) {
  if (element == "capture-queue") return Stage::Capture;
  if (element == "convert" || element == "scale") return Stage::Convert;
  if (element == "encoder-queue" || element == "stream-encoder") return Stage::Encode;
  if (side == Side::Host) return Stage::Send;
  // The plain chain's stand-in for the process boundary, named like the decoder it feeds.
  if (element == "decoder-queue") return Stage::Receive;
  if (starts(element, "avdec") || starts(element, "decoder")) return Stage::Decode;
  if (side == Side::Viewer) return Stage::Receive;
  return Stage::Send;
}

void StageTrace::take_record(std::string_view record) {
  auto at = record.find(kRecord);
  if (at == std::string_view::npos) return;
  // Drops whatever a log line carries before the record, so the field searches cannot match there.
  record = record.substr(at);
  auto element = field(record, "element=");
  auto time = field(record, "time=");
  if (!element || !time) return;
  std::uint64_t ns = std::strtoull(std::string(*time).c_str(), nullptr, 10);
  std::lock_guard lock(mutex_);
  if (!recording_) return;
  Sum& sum = elements_[std::string(*element)];
  sum.ns += ns;
  ++sum.count;
  sides_.emplace(std::string(*element), side_);
}

void StageTrace::set_recording(bool on) {
  std::lock_guard lock(mutex_);
  recording_ = on;
}

void StageTrace::clear() {
  std::lock_guard lock(mutex_);
  elements_.clear();
  sides_.clear();
}

std::map<std::string, StageTrace::ElementTime> StageTrace::element_times() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, ElementTime> times;
  for (const auto& [name, sum] : elements_) {
    // Nanoseconds to milliseconds per buffer: 3000000 ns over 2 buffers is 1.5 ms.
    if (sum.count > 0) times[name] = {static_cast<double>(sum.ns) / static_cast<double>(sum.count) / 1e6, sum.count};
  }
  return times;
}

std::array<double, kStages> StageTrace::stage_ms(double glass_mean_ms) const {
  std::array<double, kStages> stages{};
  std::map<std::string, Side> sides;
  {
    // Copied in a scope of its own because element_times() below locks the same mutex, which is
    // not recursive.
    std::lock_guard lock(mutex_);
    sides = sides_;
  }
  double traced = 0;
  for (const auto& [name, time] : element_times()) {
    stages[static_cast<std::size_t>(stage_of(name, sides[name]))] += time.mean_ms;
    traced += time.mean_ms;
  }
  // The queue behind the source holds frames the converter has not taken yet; the rest of the
  // capture is what the trace does not see.
  stages[static_cast<std::size_t>(Stage::Capture)] += std::max(0.0, glass_mean_ms - traced);
  return stages;
}

void StageTrace::merge(const StageTrace& other) {
  // Takes both locks without risk of deadlock; `other` must be a different object.
  std::scoped_lock lock(mutex_, other.mutex_);
  for (const auto& [name, sum] : other.elements_) {
    // Both sides may have an element of one name (a queue, a parser): keep them apart.
    std::string key = elements_.contains(name) ? name + "@" + std::to_string(static_cast<int>(other.side_)) : name;
    elements_[key] = sum;
    sides_[key] = other.sides_.at(name);
  }
}

void enable_latency_tracer() { ::setenv("GST_TRACERS", "latency(flags=element)", 1); }

void collect_tracer_records(StageTrace* trace) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(log_tracer_record, nullptr, nullptr);
    // Only now, so nothing of the tracer's reaches stderr.
    gst_debug_set_threshold_for_name("GST_TRACER", GST_LEVEL_TRACE);
  });
  // Later calls only swap the collector; null makes further records be dropped.
  std::lock_guard lock(g_collector_mutex);
  g_collector = trace;
}

std::map<std::string, std::string> tracer_environment(const std::string& path) {
  return {{"GST_TRACERS", "latency(flags=element)"},
          {"GST_DEBUG", "GST_TRACER:7"},
          {"GST_DEBUG_FILE", path},
          {"GST_DEBUG_NO_COLOR", "1"}};
}

// Meant to be called twice: without `from` it returns the current size as a mark, and with that
// mark it feeds the lines written since. A file that cannot be opened gives 0.
std::uint64_t read_trace_file(const std::string& path, std::optional<std::uint64_t> from, StageTrace* trace) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  file.seekg(0, std::ios::end);
  auto size = static_cast<std::uint64_t>(file.tellg());
  if (!from || trace == nullptr) return size;
  file.seekg(static_cast<std::streamoff>(*from));
  // take_record ignores everything while recording is off, and the trace is left recording
  // afterwards.
  trace->set_recording(true);
  std::string line;
  while (std::getline(file, line)) trace->take_record(line);
  return size;
}

}  // namespace tandor::bench
