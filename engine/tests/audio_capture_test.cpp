// The host's sound chain against a private PulseAudio server, and without any server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "engine/src/capture/audio_capture.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tone_program.hpp"

namespace tandor::engine::capture {
namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
// Registered during static initialisation, so gst_init runs before the first test. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

TEST(UiPid, OnlyPlainDecimalWithAnOptionalPlusIsAProcess) {
  struct Case {
    const char* text;
    std::optional<uint32_t> expected;
  };
  // 4294967295 is the largest value 32 bits hold and 4294967296 the first that must be refused,
  // not wrapped to 0. The null pointer stands for an unset variable.
  const std::vector<Case> cases{
      {"77", 77u},         {"+77", 77u},   {"0", 0u},      {"4294967295", std::numeric_limits<uint32_t>::max()},
      {"4294967296", {}},  {"77x", {}},    {"", {}},       {"+", {}},
      {"-1", {}},          {"++7", {}},    {"+-7", {}},    {" 7", {}},
      {"7 ", {}},          {"0x10", {}},   {nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ui_pid(c.text), c.expected) << (c.text ? c.text : "(unset)");
}

struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// Null when 5 seconds pass without a sample or the stream has ended. The signal hands over a
// reference, which SamplePtr releases.
SamplePtr pull_sample(GstElement* appsink) {
  GstSample* sample = nullptr;
  // A variadic emit converts nothing, so the timeout must already have the signal's exact 64-bit
  // type.
  g_signal_emit_by_name(appsink, "try-pull-sample", static_cast<GstClockTime>(5 * GST_SECOND), &sample);
  return SamplePtr(sample);
}

TEST(AudioCapture, SendsOpusRtpFromTheDefaultOutputsMonitor) {
  tandor::testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  tandor::testing::ScopedEnv env;
  // Capture runs inside this process, so the private server's variables must be in place before
  // the chain is built. A variable without a value is passed on as null.
  for (const auto& [name, value] : server.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);

  GstElement* pipeline = gst_pipeline_new(nullptr);
  // Target 0 asks for the default output's monitor instead of one program's sound.
  auto tee = build_audio_capture_chain(pipeline, 0);
  ASSERT_TRUE(tee) << tee.error().full();
  // Counted before the test adds its own appsink, so these are the chain's elements alone.
  EXPECT_EQ(GST_BIN(pipeline)->numchildren, 3);

  // One viewer's branch, as the host links it later.
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Without sync the appsink hands buffers over as they arrive instead of holding them for their
  // clock time.
  g_object_set(sink, "sync", FALSE, nullptr);
  // The bin takes over the floating reference, so the sink is not unreferenced at the end of the
  // test.
  gst_bin_add(GST_BIN(pipeline), sink);
  GstPad* branch = gst_element_request_pad_simple(tee->get(), "src_%u");
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  ASSERT_EQ(gst_pad_link(branch, sink_pad), GST_PAD_LINK_OK);
  gst_object_unref(sink_pad);

  // A live or still prerolling pipeline may answer something other than SUCCESS, so only FAILURE
  // is ruled out.
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SamplePtr sample = pull_sample(sink);
    ASSERT_TRUE(sample) << "no RTP buffer within 5 s";
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
    EXPECT_STREQ(gst_structure_get_name(caps), "application/x-rtp");
    EXPECT_STREQ(gst_structure_get_string(caps, "encoding-name"), "OPUS");
    gint payload = 0;
    gint clock_rate = 0;
    EXPECT_TRUE(gst_structure_get_int(caps, "payload", &payload));
    EXPECT_TRUE(gst_structure_get_int(caps, "clock-rate", &clock_rate));
    EXPECT_EQ(payload, 111);
    EXPECT_EQ(clock_rate, 48000);
    // In RTP caps the channel count of an audio stream is carried as text, hence "2" and not an
    // integer field.
    EXPECT_STREQ(gst_structure_get_string(caps, "encoding-params"), "2");

    GstMapInfo map{};
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    // The fixed RTP header takes 12 bytes, so anything longer has content behind it. The check
    // also guards the byte reads below.
    ASSERT_GT(map.size, 12u);
    // The version is the top two bits of the first byte: 0x80 >> 6 is 2.
    EXPECT_EQ(map.data[0] >> 6, 2) << "RTP version";
    // The top bit of the second byte is the marker and is masked off: 0xEF and 0x6F both give 111.
    EXPECT_EQ(map.data[1] & 0x7f, 111) << "payload type";
    gst_buffer_unmap(buffer, &map);
  }
  // Stops the streaming threads first, so no buffer is in flight when the tee's pad goes. A
  // requested pad needs both the release and the unref of the reference held here.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_element_release_request_pad(tee->get(), branch);
  gst_object_unref(branch);
  gst_object_unref(pipeline);
}

int peak_of(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  // Widened before abs because -32768 has no positive counterpart in 16 bits; as an int it gives
  // 32768. An empty list has peak 0.
  for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// The host's chain for one shared program, decoded back to mono samples at its end.
class ProgramSoundChain {
 public:
  // On failure the text is kept and sink_ stays null, so a test must check failure() before it
  // calls listen() or wait_for_sound().
  explicit ProgramSoundChain(uint32_t target) : pipeline_(gst_pipeline_new(nullptr)) {
    auto tee = build_audio_capture_chain(pipeline_, target);
    if (!tee) {
      failure_ = tee.error().full();
      return;
    }
    // TRUE gives the bin a ghost pad for the queue's open input, which lets it be linked to the
    // tee like a single element. The appsink keeps at most 50 buffers and drops the oldest, so a
    // test that pauses between calls finds recent sound and does not block the chain.
    GstElement* tail = gst_parse_bin_from_description(
        "queue ! rtpopusdepay ! opusdec ! audioconvert ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
        "appsink name=heard sync=false max-buffers=50 drop=true",
        TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), tail);
    gst_element_link(tee->get(), tail);
    // Returns a new reference, which the destructor releases apart from the pipeline's.
    sink_ = gst_bin_get_by_name(GST_BIN(tail), "heard");
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~ProgramSoundChain() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (sink_ != nullptr) gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  const std::string& failure() const { return failure_; }
  // How often the stamps of the last `listen` jumped instead of following on.
  int breaks() const { return breaks_; }

  // The next `seconds` of what the chain sends; fewer samples when it stops sending.
  std::vector<std::int16_t> listen(double seconds) {
    std::vector<std::int16_t> heard;
    // One channel at 48000 samples a second: 0.25 seconds is 12000 samples. Whole buffers are
    // appended, so the result may run slightly over.
    const auto wanted = static_cast<std::size_t>(seconds * 48000);
    // Reset for each call, and `expected` starts empty, so buffers dropped between two calls do
    // not count as a jump.
    breaks_ = 0;
    // Rounding of the decoder's stamps, far below what a clock read for each block wanders.
    constexpr GstClockTime kSlack = 50 * GST_USECOND;
    std::optional<GstClockTime> expected;
    while (heard.size() < wanted) {
      SamplePtr sample = pull_sample(sink_);
      // Nothing came for 5 seconds or the stream ended; callers recognise this by the short
      // result.
      if (!sample) break;
      GstMapInfo map{};
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // The slack is added on either side because GstClockTime is unsigned and a difference
        // could wrap. With 20 ms expected, a stamp of 20.03 ms follows on, while 40 ms counts as a
        // jump.
        if (expected && (pts > *expected + kSlack || pts + kSlack < *expected)) ++breaks_;
        // Continues from the stamp just seen and not from the old expectation, so one jump counts
        // once instead of at every later buffer.
        expected = pts + GST_BUFFER_DURATION(buffer);
      }
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) break;
      const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
      heard.insert(heard.end(), samples, samples + map.size / sizeof(std::int16_t));
      gst_buffer_unmap(buffer, &map);
    }
    return heard;
  }

  // True once something loud is heard within `seconds`: a player on a busy machine may take a
  // while from opening its stream to playing into it.
  bool wait_for_sound(double seconds) {
    // Counts sound listened to, not time on the clock: 10 seconds means up to 40 pieces of 0.25.
    // An empty piece ends the wait early, since the chain has then stopped sending.
    for (double waited = 0; waited < seconds; waited += 0.25) {
      auto heard = listen(0.25);
      if (heard.empty()) return false;
      // Far above the peak of 100 below which the tests accept silence, so noise does not pass for
      // a tone.
      if (peak_of(heard) > 4000) return true;
    }
    return false;
  }

 private:
  GstElement* pipeline_;
  GstElement* sink_ = nullptr;
  std::string failure_;
  int breaks_ = 0;
};

TEST(AudioCapture, ASharedProgramIsHeardAloneAndSilentUntilItsChildPlays) {
  tandor::testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  tandor::testing::ScopedEnv env;
  for (const auto& [name, value] : server.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);
  tandor::testing::TempFolder folder;
  const std::string trigger = (folder.path() / "play").string();

  // The shared program, whose child will play only when told, and another program (the client's
  // own sounds, say) that plays all along.
  tandor::testing::ToneProgram program(server.environment(), 440, trigger);
  tandor::testing::ToneProgram other(server.environment(), 1000);
  ASSERT_TRUE(program.started() && other.started());
  // One stream only: the shared program's child still waits for the trigger file.
  ASSERT_TRUE(server.wait_for_playback(1, std::chrono::seconds(20))) << "the other program does not play";

  // The target is the parent process while the sound comes from its child, so the chain has to
  // find streams of descendants.
  ProgramSoundChain chain(static_cast<uint32_t>(program.pid()));
  ASSERT_EQ(chain.failure(), "");
  // Lets the start of the chain pass before anything is measured.
  chain.listen(0.5);
  // Live silence, not the other program's tone and not nothing.
  auto quiet = chain.listen(1.0);
  // One second at 48000 samples; fewer would mean that a pull came back empty.
  ASSERT_GE(quiet.size(), 48000u) << "the chain stopped sending while the program was quiet";
  EXPECT_LT(peak_of(quiet), 100);
  // One stretch of sound stamped end to end; a stall of the machine may cost a jump or two.
  EXPECT_LE(chain.breaks(), 2);

  // Opening the temporary stream creates the empty file, and that is the child's signal to play.
  std::ofstream{trigger};
  // The other program's stream and now the child's.
  ASSERT_TRUE(server.wait_for_playback(2, std::chrono::seconds(20))) << "the program's child does not play";
  ASSERT_TRUE(chain.wait_for_sound(10));
  auto tone = chain.listen(1.5);
  // 1.5 seconds at 48000 samples a second.
  ASSERT_GE(tone.size(), 72000u);
  EXPECT_LE(chain.breaks(), 2);
  EXPECT_GT(peak_of(tone), 4000);
  auto pitch = tandor::testing::crossing_pitch(tone, 48000);
  ASSERT_TRUE(pitch) << "no steady tone heard";
  // The other program still plays at 1000 Hz, so a pitch near 440 shows whose sound is heard.
  EXPECT_NEAR(*pitch, 440, 10);
}

TEST(AudioCapture, TheDesktopClientsOwnSoundsAreLeftOutEvenInsideTheSharedProgram) {
  tandor::testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  tandor::testing::ScopedEnv env;
  for (const auto& [name, value] : server.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);
  // Both players descend from this process, the shared program here; one is the client.
  tandor::testing::ToneProgram program(server.environment(), 440);
  tandor::testing::ToneProgram client(server.environment(), 1000);
  ASSERT_TRUE(program.started() && client.started());
  ASSERT_TRUE(server.wait_for_playback(2, std::chrono::seconds(20)));
  const std::string client_pid = std::to_string(client.pid());
  // Set before the chain is built. Both players descend from the target, so descent alone would
  // let the 1000 Hz tone in; this variable is what tells them apart.
  env.set("TANDOR_UI_PID", client_pid.c_str());

  ProgramSoundChain chain(static_cast<uint32_t>(getpid()));
  ASSERT_EQ(chain.failure(), "");
  ASSERT_TRUE(chain.wait_for_sound(10));
  auto heard = chain.listen(1.5);
  auto pitch = tandor::testing::crossing_pitch(heard, 48000);
  ASSERT_TRUE(pitch) << "no steady tone heard";
  EXPECT_NEAR(*pitch, 440, 10);
}

// Runs pactl against the test's own server and returns what it wrote to standard output.
std::string pactl(const tandor::testing::PulseServer& server, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/pactl");
  return tandor::testing::run_process(args, {.env = server.environment(), .timeout_seconds = 10}).out;
}

TEST(AudioCapture, AProgramsStreamIsFollowedToAnotherSinkAndSilenceFollowsItsEnd) {
  tandor::testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  tandor::testing::ScopedEnv env;
  for (const auto& [name, value] : server.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);
  // A second sink, loaded first so that the stream has somewhere to move later.
  pactl(server, {"load-module", "module-null-sink", "sink_name=tother"});
  // Held by pointer so that the program can be ended in the middle of the test.
  auto program = std::make_unique<tandor::testing::ToneProgram>(server.environment(), 440);
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(server.wait_for_playback(1, std::chrono::seconds(20)));

  ProgramSoundChain chain(static_cast<uint32_t>(program->pid()));
  ASSERT_EQ(chain.failure(), "");
  ASSERT_TRUE(chain.wait_for_sound(10));
  auto before = chain.listen(1.0);
  ASSERT_TRUE(tandor::testing::crossing_pitch(before, 48000)) << "the program was not heard before the move: " << before.size() << " samples, peak " << peak_of(before);

  // The one playback stream is the program's.
  std::string inputs = pactl(server, {"list", "short", "sink-inputs"});
  // Each line starts with the stream's index and a tab, so "7\t0\t..." gives "7". Empty output
  // gives an empty index, caught below.
  std::string index = inputs.substr(0, inputs.find('\t'));
  ASSERT_FALSE(index.empty()) << inputs;
  pactl(server, {"move-sink-input", index, "tother"});
  chain.listen(0.6);  // what the sink had queued from before the move
  ASSERT_TRUE(chain.wait_for_sound(10)) << "not heard after moving to another sink";
  auto moved = chain.listen(1.0);
  auto pitch = tandor::testing::crossing_pitch(moved, 48000);
  ASSERT_TRUE(pitch) << "not heard after moving to another sink";
  EXPECT_NEAR(*pitch, 440, 10);

  program.reset();
  // Discards what was still queued from the tone, so that only sound from after the program's end
  // is measured.
  chain.listen(0.5);
  auto after = chain.listen(1.0);
  EXPECT_GE(after.size(), 48000u) << "the chain stopped sending when the program's stream ended";
  EXPECT_LT(peak_of(after), 100);
}

TEST(AudioCapture, WithoutASoundServerFailsBeforeAddingAnything) {
  tandor::testing::TempFolder runtime;
  tandor::testing::ScopedEnv env;
  std::string nowhere = "unix:" + (runtime.path() / "no-server").string();
  // Both ways to a server are closed: the named socket does not exist, and the runtime folder,
  // where a client would look for the user's own server, is empty.
  env.set("PULSE_SERVER", nowhere.c_str());
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());

  struct Case {
    uint32_t target;
    const char* message;
    std::size_t causes;  // messages below it
  };
  const Case cases[] = {
      {0, "cannot capture sound: the PulseAudio server or its default output's monitor is not available", 1},
      {static_cast<uint32_t>(getpid()), "cannot capture sound: the PulseAudio server is not available", 2},
  };
  for (const auto& c : cases) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    auto tee = build_audio_capture_chain(pipeline, c.target);
    ASSERT_FALSE(tee) << c.target;
    EXPECT_EQ(tee.error().message(), c.message);
    // The chain includes the top message itself, hence one more than the causes below it.
    EXPECT_EQ(tee.error().chain().size(), c.causes + 1) << tee.error().full();
    // A failed build must leave the caller's pipeline as it was, with no half-built chain inside.
    EXPECT_EQ(GST_BIN(pipeline)->numchildren, 0);
    gst_object_unref(pipeline);
  }
}

}  // namespace
}  // namespace tandor::engine::capture
