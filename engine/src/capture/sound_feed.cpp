#include "engine/src/capture/sound_feed.hpp"

#include <array>
#include <chrono>

#include "common/thread_name.hpp"

namespace tandor::engine::capture {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBlockTime = std::chrono::milliseconds(10);
constexpr GstClockTime kBlockDuration = 10 * GST_MSECOND;
// Stamps further than this from the running time (a stall, a clock that drifts) start over from
// the running time; closer ones keep the even steps.
constexpr GstClockTimeDiff kResyncAfter = 100 * GST_MSECOND;
// A feed that overslept by more than this skips ahead instead of bursting to catch up.
constexpr auto kMaxCatchUp = std::chrono::milliseconds(100);

// The pipeline's running time, or nothing while the source is not playing.
std::optional<GstClockTime> running_time(GstElement* source) {
  GstClock* clock = gst_element_get_clock(source);
  if (clock == nullptr) return std::nullopt;
  GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  GstClockTime base = gst_element_get_base_time(source);
  if (GST_STATE(source) != GST_STATE_PLAYING || now < base) return std::nullopt;
  return now - base;
}

}  // namespace

SoundFeed::SoundFeed(GstElement* source, std::shared_ptr<SoundMixer> mixer)
    : source_(source), mixer_(std::move(mixer)) {
  thread_ = std::thread([this] { run(); });
}

SoundFeed::~SoundFeed() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SoundFeed::run() {
  set_current_thread_name("program-sound");
  std::array<std::int16_t, kBlockSamples> block{};
  auto tick = Clock::now();
  for (;;) {
    tick += kBlockTime;
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, tick, [this] { return stopping_; })) return;
    }
    if (Clock::now() - tick > kMaxCatchUp) tick = Clock::now();
    mixer_->take_block(block);
    GstPtr<GstElement> source = source_.get();
    if (!source) return;
    push_block(source.get(), block);
  }
}

void SoundFeed::push_block(GstElement* source, std::span<const std::int16_t> block) {
  auto now = running_time(source);
  if (!now) {
    next_pts_.reset();
    return;
  }
  if (!next_pts_ || GST_CLOCK_DIFF(*now, *next_pts_) > kResyncAfter || GST_CLOCK_DIFF(*next_pts_, *now) > kResyncAfter) {
    next_pts_ = *now;
  }
  guint64 queued = 0;
  g_object_get(source, "current-level-bytes", &queued, nullptr);
  const GstClockTime pts = *next_pts_;
  *next_pts_ += kBlockDuration;
  if (queued >= kFeedQueueBytes) return;

  const gsize bytes = block.size_bytes();
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_fill(buffer, 0, block.data(), bytes);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = kBlockDuration;
  GstFlowReturn flow = GST_FLOW_OK;
  // The signal takes its own reference, so ours is dropped after.
  g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
  gst_buffer_unref(buffer);
}

}  // namespace tandor::engine::capture
