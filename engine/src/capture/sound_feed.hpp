#pragma once
// Paces the mixed sound of the shared program into the chain's source: one 10 ms block every
// 10 ms from a thread of its own, silent when nothing plays, stamped on the pipeline's running
// time in even steps, so the encoder and the viewers get continuous live sound. The thread only
// ever waits on its own timer; a full source queue drops the new block.

#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/src/capture/sound_mixer.hpp"
#include "engine/src/gst/weak_element.hpp"

namespace tandor::engine::capture {

// The longest the source's queue may grow before new blocks are dropped.
inline constexpr std::size_t kFeedQueueBytes = 10 * kBlockSamples * sizeof(std::int16_t);

class SoundFeed {
 public:
  // Feeds `source` (an appsrc with the chain's raw caps) from `mixer` until destroyed.
  SoundFeed(GstElement* source, std::shared_ptr<SoundMixer> mixer);
  ~SoundFeed();  // stops and joins the thread
  SoundFeed(const SoundFeed&) = delete;
  SoundFeed& operator=(const SoundFeed&) = delete;

 private:
  void run();
  void push_block(GstElement* source, std::span<const std::int16_t> block);

  WeakElement source_;
  std::shared_ptr<SoundMixer> mixer_;
  std::optional<GstClockTime> next_pts_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tandor::engine::capture
