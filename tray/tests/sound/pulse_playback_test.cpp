// The process's sounds against a private PulseAudio server with a null sink: a cue is heard on
// the sink's monitor, and the mixer's stream goes away after its idle time.

#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/sound/sound_mixer.hpp"
#include "tray/src/sound/sound_tables.hpp"

namespace {

using namespace tandor::tray;
using namespace std::chrono_literals;

std::vector<std::int16_t> record_monitor(double seconds) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = 44100, .channels = 1};
  const std::string device = std::string(tandor::testing::PulseServer::kSink) + ".monitor";
  int code = 0;
  pa_simple* recorder =
      pa_simple_new(nullptr, "kit-test", PA_STREAM_RECORD, device.c_str(), "monitor", &spec, nullptr, nullptr, &code);
  if (recorder == nullptr) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 44100));
  if (pa_simple_read(recorder, samples.data(), samples.size() * sizeof(std::int16_t), &code) < 0) samples.clear();
  pa_simple_free(recorder);
  return samples;
}

// Playback streams the server holds, one line each.
std::size_t playback_streams(const tandor::testing::PulseServer& server) {
  auto listed = tandor::testing::run_process({"/usr/bin/pactl", "list", "short", "sink-inputs"},
                                             {.env = server.environment(), .timeout_seconds = 5});
  return static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
}

// The mixer thread opens the output after the sound was queued.
bool output_opens() {
  for (int i = 0; i < 200 && !process_sound_mixer().output_open(); ++i) std::this_thread::sleep_for(10ms);
  return process_sound_mixer().output_open();
}

TEST(PulsePlayback, ACueIsHeardAndTheStreamClosesAfterTheIdleTime) {
  tandor::testing::PulseServer server;
  if (!server.running()) GTEST_SKIP() << "no PulseAudio server: " << server.failure();
  tandor::testing::ScopedEnv env;
  for (const auto& [name, value] : server.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);
  prepare_sounds();

  std::vector<std::int16_t> recorded;
  std::thread recorder([&] { recorded = record_monitor(1.2); });
  std::this_thread::sleep_for(200ms);
  play_cue(SoundCue::StreamLive);
  EXPECT_TRUE(output_opens());
  EXPECT_EQ(playback_streams(server), 1u);
  recorder.join();

  ASSERT_FALSE(recorded.empty());
  const auto loudest = std::abs(*std::max_element(recorded.begin(), recorded.end(), [](auto a, auto b) {
    return std::abs(a) < std::abs(b);
  }));
  // The cue peaks at 0.34 of full scale; the null sink passes it at its level.
  EXPECT_NEAR(loudest, 0.34 * 32767, 0.05 * 32767);
  auto audible = [](std::int16_t s) { return std::abs(s) > 300; };
  const auto begin = std::find_if(recorded.begin(), recorded.end(), audible);
  const auto end = std::find_if(recorded.rbegin(), recorded.rend(), audible).base();
  ASSERT_LT(begin, end);
  // Most of the 430 ms cue is above that floor.
  EXPECT_GT(end - begin, 44100 * 0.2);

  // No sound since: the mixer closes its stream after 2 s of silence.
  for (int i = 0; i < 100 && (process_sound_mixer().output_open() || playback_streams(server) != 0); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(process_sound_mixer().output_open());
  EXPECT_EQ(playback_streams(server), 0u);
  // And the next sound opens it again.
  play_click(ClickSound::Confirm);
  EXPECT_TRUE(output_opens());
}

}  // namespace
