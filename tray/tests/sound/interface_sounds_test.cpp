// Cues, clicks, the preference and the quiet time, through a sink that records what it was
// handed.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/clock.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/sound/sound_tables.hpp"

namespace {

using namespace tandor::tray;
using namespace std::chrono_literals;

struct Played {
  const std::uint8_t* wav;
  float gain;
};

class RecordingSink final : public VoiceSink {
 public:
  bool enqueue_voice(std::span<const std::uint8_t> wav, float gain) override {
    if (!accepts) return false;
    played.push_back({wav.data(), gain});
    return true;
  }
  bool unavailable() const override { return gave_up; }

  std::vector<Played> played;
  bool accepts = true;
  bool gave_up = false;
};

class InterfaceSoundsTest : public ::testing::Test {
 protected:
  // The click a test played last, or nothing.
  std::optional<float> click_gain_after(ClickSound click) {
    const std::size_t before = sink_.played.size();
    sounds_.play_click(click);
    if (sink_.played.size() == before) return std::nullopt;
    EXPECT_EQ(sink_.played.back().wav, click_sounds()[static_cast<std::size_t>(click)].data());
    return sink_.played.back().gain;
  }

  tandor::ManualClock clock_;
  RecordingSink sink_;
  InterfaceSounds sounds_{clock_, sink_};
};

TEST_F(InterfaceSoundsTest, ClicksFollowThePreferenceAndCuesAlwaysPlay) {
  sounds_.set_enabled(false);
  EXPECT_EQ(click_gain_after(ClickSound::Select), std::nullopt);
  sounds_.play_cue(SoundCue::ErrorAlert);
  ASSERT_EQ(sink_.played.size(), 1u);
  EXPECT_EQ(sink_.played[0].wav, cue_sounds()[8].data());
  EXPECT_EQ(sink_.played[0].gain, 1.0f);
  sounds_.set_enabled(true);
  clock_.advance(1s);
  EXPECT_EQ(click_gain_after(ClickSound::Select), 1.0f);
}

TEST_F(InterfaceSoundsTest, ClicksDuringACuesQuietTimePlayAtHalfGain) {
  struct Case {
    std::chrono::milliseconds after;
    float gain;
  };
  // Cue 3's last note starts at 70 ms: quiet for 270 ms.
  for (const Case& c : {Case{0ms, 0.5f}, Case{100ms, 0.5f}, Case{269ms, 0.5f}, Case{270ms, 1.0f}, Case{300ms, 1.0f}}) {
    sounds_.play_cue(SoundCue::ViewerArrived);
    clock_.advance(c.after);
    EXPECT_EQ(click_gain_after(ClickSound::Confirm), c.gain) << c.after.count() << " ms";
    clock_.advance(1s);
  }
}

TEST_F(InterfaceSoundsTest, ANewCueReplacesTheQuietTimeEvenWhenItEndsSooner) {
  sounds_.play_cue(SoundCue::ErrorAlert);  // quiet 350 ms
  clock_.advance(50ms);
  sounds_.play_cue(SoundCue::ViewerArrived);  // quiet 270 ms from here: 320 ms after the first
  clock_.advance(260ms);
  EXPECT_EQ(click_gain_after(ClickSound::Copy), 0.5f);
  clock_.advance(15ms);  // 325 ms after the first cue, inside its own 350 ms
  EXPECT_EQ(click_gain_after(ClickSound::Copy), 1.0f);
}

TEST_F(InterfaceSoundsTest, ACueTheOutputRefusesLeavesNoQuietTime) {
  sink_.accepts = false;
  sounds_.play_cue(SoundCue::StreamLive);
  sink_.accepts = true;
  EXPECT_EQ(click_gain_after(ClickSound::NavigateBack), 1.0f);
}

TEST_F(InterfaceSoundsTest, DuringAQuietTimeClicksAreSilentOnceTheMixerGaveUp) {
  sounds_.play_cue(SoundCue::FriendLive);
  sink_.gave_up = true;
  EXPECT_EQ(click_gain_after(ClickSound::MenuOpen), std::nullopt);
  clock_.advance(1s);
  // Outside it the click is still handed on (the sink refuses it itself).
  EXPECT_EQ(click_gain_after(ClickSound::MenuOpen), 1.0f);
}

}  // namespace
