// The mixer thread with outputs of the test's own: opening on demand, closing after the idle
// blocks, reopening, giving up when the output cannot be opened, and callers that never wait
// for a slow or hung one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/sound/sound_mixer.hpp"
#include "tray/src/sound/sound_tables.hpp"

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

TEST(SoundMixer, AnOutputThatCannotOpenMakesTheMixerGiveUpForGood) {
  std::atomic<int> attempts = 0;
  SoundMixer mixer([&]() -> tandor::Result<std::unique_ptr<MixerOutput>> {
    ++attempts;
    return tandor::fail("no sound server");
  });
  EXPECT_FALSE(mixer.unavailable());
  const auto sound = constant_wav(100, 1000);
  // Queued before the mixer thread learns that the output cannot open; then dropped with it.
  EXPECT_TRUE(mixer.enqueue_voice(sound, 1.0f));
  ASSERT_TRUE(wait_until([&] { return mixer.unavailable(); }));
  EXPECT_FALSE(mixer.enqueue_voice(sound, 1.0f));
  EXPECT_EQ(attempts, 1);
}

// Holds whoever waits on it until released, or for at most five seconds.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A sound server that takes its time: its stream opens, or its writes return, only once the
// gate opens.
class GatedOutput final : public MixerOutput {
 public:
  GatedOutput(Gate* write_gate, MixerOutput& inner) : write_gate_(write_gate), inner_(inner) {}
  tandor::Status write(std::span<const std::int16_t> block) override {
    if (write_gate_) write_gate_->wait();
    return inner_.write(block);
  }

 private:
  Gate* write_gate_;
  MixerOutput& inner_;
};

// What the caller of a sound is allowed to wait: it runs on the UI thread, whose frame this is
// (generous, for a loaded test machine).
constexpr auto kOneFrame = std::chrono::milliseconds(50);

std::chrono::steady_clock::duration time_to_enqueue(SoundMixer& mixer, const std::vector<std::uint8_t>& sound) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(mixer.enqueue_voice(sound, 1.0f));
  return std::chrono::steady_clock::now() - start;
}

TEST(SoundMixer, TheCallerNeverWaitsForASlowOrAHungOutput) {
  struct Case {
    const char* name;
    bool slow_open;
    bool hung_write;
  };
  for (const Case c : {Case{"opening takes 5 s", true, false}, Case{"writes hang", false, true}}) {
    SCOPED_TRACE(c.name);
    Recording recording;
    Gate gate;
    MixerOutputOpener record = recording_opener(recording);
    std::vector<std::unique_ptr<MixerOutput>> inner;
    SoundMixer mixer([&]() -> tandor::Result<std::unique_ptr<MixerOutput>> {
      if (c.slow_open) gate.wait();
      inner.push_back(std::move(*record()));
      return std::make_unique<GatedOutput>(c.hung_write ? &gate : nullptr, *inner.back());
    });
    const auto sound = constant_wav(1000, 3000);
    // The first sound starts the mixer and its output; many more follow while it is held up.
    for (int i = 0; i < 200; ++i) EXPECT_LT(time_to_enqueue(mixer, sound), kOneFrame) << "sound " << i;
    EXPECT_FALSE(mixer.unavailable());
    gate.release();
    // Once the output answers, what was queued plays.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(recording.mutex);
      return !recording.streams.empty() &&
             std::count(recording.streams[0].begin(), recording.streams[0].end(), 2999) > 0;
    }));
  }
}

TEST(SoundMixer, AClickThroughTheInterfaceSoundsReturnsWhileTheOutputOpens) {
  Recording recording;
  Gate gate;
  MixerOutputOpener record = recording_opener(recording);
  SoundMixer mixer([&]() -> tandor::Result<std::unique_ptr<MixerOutput>> {
    gate.wait();
    return record();
  });
  tandor::ManualClock clock;
  InterfaceSounds sounds(clock, mixer);
  (void)click_sounds();  // rendered beforehand, as the preparation thread does at start-up
  (void)cue_sounds();
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sounds.play_click(ClickSound::Select);
    sounds.play_cue(SoundCue::ViewerArrived);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kOneFrame) << "press " << i;
  }
  gate.release();
  EXPECT_TRUE(wait_until([&] { return recording.closed == 1; }));
}

}  // namespace
