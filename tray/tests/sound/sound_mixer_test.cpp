// The mixer thread with outputs of the test's own: opening on demand, closing after the idle
// blocks, reopening, and giving up when the output cannot be opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tray/src/sound/sound_mixer.hpp"

namespace {

using namespace tandor::tray;

std::vector<std::uint8_t> constant_wav(std::size_t samples, std::int16_t value) {
  std::vector<std::uint8_t> wav(44, 0);
  for (std::size_t i = 0; i < samples; ++i) {
    wav.push_back(static_cast<std::uint8_t>(value & 0xff));
    wav.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
  }
  return wav;
}

// What every output opened by the mixer received, one record per opening.
struct Recording {
  std::mutex mutex;
  std::vector<std::vector<std::int16_t>> streams;
  std::atomic<int> closed = 0;
};

class RecordingOutput final : public MixerOutput {
 public:
  RecordingOutput(Recording& recording, std::size_t index) : recording_(recording), index_(index) {}
  ~RecordingOutput() override { ++recording_.closed; }
  tandor::Status write(std::span<const std::int16_t> block) override {
    std::lock_guard lock(recording_.mutex);
    auto& stream = recording_.streams[index_];
    stream.insert(stream.end(), block.begin(), block.end());
    return {};
  }

 private:
  Recording& recording_;
  std::size_t index_;
};

MixerOutputOpener recording_opener(Recording& recording) {
  return [&recording]() -> tandor::Result<std::unique_ptr<MixerOutput>> {
    std::lock_guard lock(recording.mutex);
    recording.streams.emplace_back();
    return std::make_unique<RecordingOutput>(recording, recording.streams.size() - 1);
  };
}

template <class Predicate>
bool wait_until(Predicate done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(SoundMixer, PlaysASoundThenClosesAfterTheIdleBlocksAndReopensForTheNext) {
  Recording recording;
  SoundMixer mixer(recording_opener(recording));
  const auto sound = constant_wav(1000, 3000);
  ASSERT_TRUE(mixer.enqueue_voice(sound, 1.0f));
  ASSERT_TRUE(wait_until([&] { return recording.closed == 1; }));
  EXPECT_FALSE(mixer.output_open());
  {
    std::lock_guard lock(recording.mutex);
    ASSERT_EQ(recording.streams.size(), 1u);
    const auto& played = recording.streams[0];
    const auto last_sound = std::find_if(played.rbegin(), played.rend(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(last_sound, played.rend());
    EXPECT_EQ(std::count(played.begin(), played.end(), 2999), 1000);
    // After the sound's last block: exactly the idle blocks of silence, then the output closed.
    const std::size_t sound_blocks = (1000 + kMixBlockSamples - 1) / kMixBlockSamples;
    EXPECT_EQ(played.size(), (sound_blocks + SoundMixer::kIdleBlocks - 1) * kMixBlockSamples);
  }
  ASSERT_TRUE(mixer.enqueue_voice(sound, 0.5f));
  ASSERT_TRUE(wait_until([&] { return recording.closed == 2; }));
  std::lock_guard lock(recording.mutex);
  ASSERT_EQ(recording.streams.size(), 2u);
  EXPECT_EQ(std::count(recording.streams[1].begin(), recording.streams[1].end(), 1499), 1000);
}

TEST(SoundMixer, AnOutputThatCannotOpenMakesTheSoundNotPlayedAndTheMixerGiveUp) {
  std::atomic<int> attempts = 0;
  SoundMixer mixer([&]() -> tandor::Result<std::unique_ptr<MixerOutput>> {
    ++attempts;
    return tandor::fail("no sound server");
  });
  EXPECT_FALSE(mixer.unavailable());
  const auto sound = constant_wav(100, 1000);
  EXPECT_FALSE(mixer.enqueue_voice(sound, 1.0f));
  EXPECT_TRUE(mixer.unavailable());
  EXPECT_FALSE(mixer.enqueue_voice(sound, 1.0f));
  EXPECT_EQ(attempts, 1);
}

}  // namespace
