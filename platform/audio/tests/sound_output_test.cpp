// The sound output against a private PulseAudio server whose default sink is a null sink: what
// is played is recorded from the sink's monitor and checked for its level and pitch, which would
// both be off if the stream's format were not the one the sounds are written in.

#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/sound_output.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tone_program.hpp"

namespace {

using tandor::platform::audio::kBlockSamples;
using tandor::platform::audio::kSampleRate;
using tandor::platform::audio::SoundOutput;

constexpr double kToneHz = 440.0;
// Half a second is 22050 samples, exactly 50 blocks of 441, so the division into blocks below cuts
// nothing off.
constexpr double kToneSeconds = 0.5;
constexpr double kAmplitude = 0.5;

// The null sink's monitor, read as this same format for `seconds`.
std::vector<std::int16_t> record_monitor(double seconds) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = kSampleRate, .channels = 1};
  // PulseAudio offers what a sink plays as a recording source named after the sink with ".monitor"
  // added.
  std::string device = std::string(tandor::testing::PulseServer::kSink) + ".monitor";
  int code = 0;
  pa_simple* recorder =
      pa_simple_new(nullptr, "sound-output-test", PA_STREAM_RECORD, device.c_str(), "monitor", &spec, nullptr, nullptr, &code);
  // An empty result stands for a failed connection as well as a failed read; the test checks for
  // it after joining the recorder.
  if (recorder == nullptr) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
  // Blocks until the whole buffer is filled: 1.5 seconds are 66150 samples, or 132300 bytes.
  if (pa_simple_read(recorder, samples.data(), samples.size() * sizeof(std::int16_t), &code) < 0) samples.clear();
  pa_simple_free(recorder);
  return samples;
}

std::vector<std::int16_t> tone_block(std::size_t first_sample) {
  std::vector<std::int16_t> block(kBlockSamples);
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Time runs from the start of the tone, not of the block. A block holds 4.4 periods of 440 Hz,
    // so restarting the sine at each one would put a jump every 10 ms and spoil the measured
    // pitch.
    double t = static_cast<double>(first_sample + i) / kSampleRate;
    block[i] = static_cast<std::int16_t>(kAmplitude * 32767 * std::sin(2 * std::numbers::pi * kToneHz * t));
  }
  return block;
}

class SoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << "no PulseAudio server: " << server_.failure();
    // SoundOutput::open names no server, so the client library finds the private one through these
    // variables. They have to be set before the test body opens a stream.
    for (const auto& [name, value] : server_.environment()) env_.set(name.c_str(), value ? value->c_str() : nullptr);
  }

  tandor::testing::PulseServer server_;
  tandor::testing::ScopedEnv env_;
};

TEST_F(SoundOutputTest, BlocksArePlayedAtTheirPitchAndLevel) {
  std::vector<std::int16_t> recorded;
  // Recording blocks for its full length and so needs its own thread. The 1.5 seconds leave room
  // for the 200 ms head start, the half-second tone and the server's delay. `recorded` belongs to
  // that thread until the join.
  std::thread recorder([&] { recorded = record_monitor(1.5); });
  // Let the recording start before the tone does.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto output = SoundOutput::open("test tone");
  ASSERT_TRUE(output.has_value()) << output.error().full();
  const auto blocks = static_cast<std::size_t>(kToneSeconds * kSampleRate / kBlockSamples);
  for (std::size_t b = 0; b < blocks; ++b) {
    auto written = output->write(tone_block(b * kBlockSamples));
    ASSERT_TRUE(written.has_value()) << written.error().full();
  }
  auto drained = output->drain();
  EXPECT_TRUE(drained.has_value()) << drained.error().full();
  recorder.join();
  ASSERT_FALSE(recorded.empty());

  // The loud stretch: from the first to the last sample above a quarter of full scale.
  auto loud = [](std::int16_t s) { return std::abs(s) > 8192; };
  auto begin = std::find_if(recorded.begin(), recorded.end(), loud);
  // base() of the reverse iterator points one past the last loud sample, making [begin, end) a
  // half-open range. If nothing is loud, begin is the end of the recording and end its start, so
  // the assertion below fails.
  auto end = std::find_if(recorded.rbegin(), recorded.rend(), loud).base();
  ASSERT_LT(begin, end) << "nothing audible was recorded";
  const double seconds = static_cast<double>(end - begin) / kSampleRate;
  // The sine passes 8192 about 8 samples into its period of roughly 100, so the loud stretch is
  // only slightly shorter than the tone. The tolerance of 0.05 s is 2205 samples.
  EXPECT_NEAR(seconds, kToneSeconds, 0.05);
  // Compared by magnitude, so the largest sample may be a negative one; abs is applied again to
  // the result.
  const auto peak = std::abs(*std::max_element(begin, end, [](auto a, auto b) { return std::abs(a) < std::abs(b); }));
  // Accepts about 14745 to 18022 around the expected 16383.5.
  EXPECT_NEAR(peak, kAmplitude * 32767, 0.05 * 32767);
  auto pitch = tandor::testing::crossing_pitch(std::span<const std::int16_t>(&*begin, static_cast<std::size_t>(end - begin)),
                                               kSampleRate);
  ASSERT_TRUE(pitch) << "fewer than 100 periods heard";
  // Playing the samples at 48000 Hz instead of 44100 would raise 440 Hz to about 479, well outside
  // this range.
  EXPECT_NEAR(*pitch, kToneHz, 10.0);
}

TEST_F(SoundOutputTest, TwoStreamsPlayAtOnceAndCloseWithoutDraining) {
  auto first = SoundOutput::open("first");
  auto second = SoundOutput::open("second");
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Twenty blocks are 200 ms, more than the 40 ms each stream aims to keep queued, so both streams
  // have to make progress together for the loop to finish.
  for (std::size_t b = 0; b < 20; ++b) {
    ASSERT_TRUE(first->write(tone_block(b * kBlockSamples)).has_value());
    ASSERT_TRUE(second->write(tone_block(b * kBlockSamples)).has_value());
  }
  EXPECT_TRUE(second->drain().has_value());
  // Closing a stream with sound still queued neither blocks nor disturbs the other.
  const auto before = std::chrono::steady_clock::now();
  { SoundOutput dropped = std::move(*first); }
  // Moving the stream into a local of the inner block closes it at that block's brace, which is
  // the time measured here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(second->write(tone_block(0)).has_value());
}

TEST(SoundOutputWithoutServer, OpeningFailsAtOnce) {
  tandor::testing::TempFolder runtime;
  tandor::testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  env.set("PULSE_RUNTIME_PATH", (runtime.path() / "pulse").c_str());
  // The folder is new and holds no socket, so connecting fails at once, and naming the server
  // explicitly keeps the client from finding one that really runs on the machine.
  env.set("PULSE_SERVER", ("unix:" + (runtime.path() / "pulse" / "native").string()).c_str());
  const auto before = std::chrono::steady_clock::now();
  auto output = SoundOutput::open("nobody listens");
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message(), "could not open the sound output");
  // Two entries: the message of open() and PulseAudio's reason beneath it.
  EXPECT_EQ(output.error().chain().size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

}  // namespace
