/*
 * Builds the video and audio receive chains in real GStreamer pipelines and checks what comes out:
 * frames at a window, a Matroska file that decodes, or sound on a private server. The success
 * tests use a source that holds its data back, and observe the chain through progress counters,
 * bus messages and element properties. The failure tests offer a bare pad with caps and require
 * the error text and a pipeline still without children. The last test covers the time-limited
 * check on its own.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/eventually.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/viewer/receive/audio_receive_chain.hpp"
#include "engine/src/viewer/receive/bounded_check.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/tests/viewer/receive/receive_test_support.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using tandor::testing::eventually;
using testing::HeldSource;
using testing::new_pipeline;

// Looks without waiting and returns an empty string when there is no error, so it serves both as
// extra text for a failed wait and as the check that nothing went wrong.
std::string bus_error(GstElement* pipeline) {
  GstMessage* message = testing::wait_for_message(pipeline, GST_MESSAGE_ERROR, 0ms);
  if (message == nullptr) return "";
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  // The question mark keeps an error without details apart from the empty string that means no
  // error.
  std::string text = error ? error->message : "?";
  if (error != nullptr) g_error_free(error);
  gst_message_unref(message);
  return text;
}

// Waits for the end of the stream; the first error's text otherwise.
std::string wait_for_eos(GstElement* pipeline, std::chrono::milliseconds limit) {
  // There are three outcomes: an empty string for a clean end, the error's text, or "no end of
  // stream" when the limit passes. Callers can therefore compare with "" and see the cause in the
  // failure.
  GstMessage* message =
      testing::wait_for_message(pipeline, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), limit);
  if (message == nullptr) return "no end of stream";
  std::string outcome;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    outcome = error ? error->message : "?";
    if (error != nullptr) g_error_free(error);
  }
  gst_message_unref(message);
  return outcome;
}

// Searches nested bins as well and compares the factory's name, since the elements' own names may
// be generated. Returns the first match, or null if there is none.
GstElement* find_by_factory(GstElement* bin, const char* factory) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(element);
    if (f != nullptr && std::string(GST_OBJECT_NAME(f)) == factory) found = element;
    // Drops the reference the iterator stored in the value, so that the value can be filled again
    // on the next round.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;  // the pipeline keeps it alive
}

// Streaming threads may still be counting, so while data flows the tests compare with a lower
// bound and not an exact number.
std::uint64_t buffers_at(const MediaProgressCounters& counters, MediaStage stage) {
  return counters.stage(stage).buffers.load();
}

// Gives the video chain a real window on a private X server. The overlay and the connection
// tracker work on the same stage_state, so a test can read there what the chain reported.
class VideoWindowChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    // The connection below gets the display by name; code that looks it up in the environment must
    // find the same server.
    env_.set("DISPLAY", server_.display().c_str());
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    auto window = x11::testing::create_window(*connection_, {.width = 320, .height = 240});
    handles_.window_record = std::make_shared<ViewerWindowRecord>();
    handles_.window_record->window = static_cast<std::uint64_t>(window);
    handles_.stage_state = std::make_shared<ConnectionStageState>();
    handles_.overlay_state =
        overlay::new_overlay_state(false, 0, true, handles_.stage_state, system_clock().monotonic_now());
    handles_.redraw_worker = std::make_shared<OverlayRedrawSlot>();
    // Comes last because the tracker is taken from the handles filled in above.
    start_connection_tracker(handles_.tracker());
  }

  // Takes the lock because the stage can change on another thread while the test polls it.
  ConnectionStage stage() {
    std::lock_guard lock(handles_.stage_state->mutex);
    return handles_.stage_state->stage;
  }

  // Declared first and so destroyed last: the X connection closes before its server goes away.
  x11::testing::Xvfb server_;
  tandor::testing::ScopedEnv env_;
  std::optional<x11::Connection> connection_;
  PlaybackWindowHandles handles_;
};

// Checks two things in turn: the first frame moves the stage to Connected, and frames after it do
// not touch the stage again.
TEST_F(VideoWindowChain, FramesReachTheWindowAndTheFirstOneConnects) {
  GstPtr<GstElement> pipeline = new_pipeline();
  auto sync = new_playout_sync(pipeline.get());
  auto progress = new_media_progress_counters(true);
  HeldSource source(pipeline.get(), testing::h264_rtp_description(300));
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The chain needs a pad to link to. The source has one by now but keeps its data back until
  // release(), so no packet meets an unlinked pad.
  ASSERT_TRUE(source.wait_held(10s));

  Status built = build_video_receive_chain(pipeline.get(), source.pad(), handles_, progress, sync, "receive-test");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_TRUE(gst_pad_is_linked(source.pad()));
  source.release();

  EXPECT_TRUE(eventually([&] { return stage() == ConnectionStage::Connected; }, 10s)) << bus_error(pipeline.get());
  ASSERT_TRUE(eventually([&] { return buffers_at(*progress, MediaStage::VideoSinkInput) >= 10; }, 10s))
      << bus_error(pipeline.get());
  EXPECT_GT(buffers_at(*progress, MediaStage::Decoded), 0u);

  // Later frames leave the tracker alone.
  {
    // Sets the stage back by hand to something other than Connected. If later frames reported too,
    // they would overwrite it.
    std::lock_guard lock(handles_.stage_state->mutex);
    handles_.stage_state->stage = ConnectionStage::StartingVideoAndAudio;
  }
  // Counting from here makes the wait cover ten frames decoded after the stage was set back, not
  // ones decoded before.
  std::uint64_t seen = buffers_at(*progress, MediaStage::Decoded);
  ASSERT_TRUE(eventually([&] { return buffers_at(*progress, MediaStage::Decoded) >= seen + 10; }, 10s));
  EXPECT_EQ(stage(), ConnectionStage::StartingVideoAndAudio);
  EXPECT_EQ(bus_error(pipeline.get()), "");
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// With the native handle gone the build must fail early; a child left in the pipeline would mean
// that elements were added before the window was checked.
TEST_F(VideoWindowChain, NoNativeWindowFailsBeforeAnythingEntersThePipeline) {
  {
    std::lock_guard lock(handles_.window_record->mutex);
    handles_.window_record->window.reset();
  }
  GstPtr<GstElement> pipeline = new_pipeline();
  auto pad = testing::pad_with_caps("application/x-rtp,media=video,encoding-name=(string)H264");
  Status built = build_video_receive_chain(pipeline.get(), pad.get(), handles_, nullptr,
                                           new_playout_sync(pipeline.get()), "receive-test");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().full(), "playback window is unavailable");
  EXPECT_EQ(testing::child_count(pipeline.get()), 0u);
}

// Works in two passes: the first writes the file and inspects the encoder's settings, the second
// reads the file back through a separate pipeline and counts decoded frames.
TEST(VideoFileChain, WritesMatroskaThatDecodes) {
  tandor::testing::TempFolder folder;
  std::string path = (folder.path() / "received.mkv").string();
  GstPtr<GstElement> pipeline = new_pipeline();
  HeldSource source(pipeline.get(), testing::h264_rtp_description(30));
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(source.wait_held(10s));

  // No counters are passed, so this also shows that the chain runs without them.
  Status built = build_video_receive_chain(pipeline.get(), source.pad(), FileTarget{path, std::nullopt}, nullptr,
                                           new_playout_sync(pipeline.get()), "receive-test");
  ASSERT_TRUE(built) << built.error().full();
  GstElement* encoder = find_by_factory(pipeline.get(), "x264enc");
  ASSERT_NE(encoder, nullptr);
  guint bitrate = 0;
  g_object_get(encoder, "bitrate", &bitrate, nullptr);
  // x264enc takes its bitrate in kbit/s, so this is 25 Mbit/s.
  EXPECT_EQ(bitrate, 25000u);
  // At its default speed the re-encode falls behind a live stream, and when it still does, it
  // drops whole pictures in front of it instead of holding up the stream.
  EXPECT_EQ(enum_nick(G_OBJECT(encoder), "speed-preset"), "superfast");
  GstPtr<GstPad> encoder_in = adopt(gst_element_get_static_pad(encoder, "sink"));
  // Steps upstream from the encoder's input to the element feeding it, which pins the queue
  // directly in front of the encoder. There it drops raw pictures, which do not depend on one
  // another; dropping encoded ones would damage the pictures that refer to them.
  GstPtr<GstPad> fed_by = adopt(gst_pad_get_peer(encoder_in.get()));
  ASSERT_TRUE(fed_by);
  GstPtr<GstElement> queue = adopt(gst_pad_get_parent_element(fed_by.get()));
  // "downstream" means that a full queue throws away its oldest buffers to make room for new ones.
  EXPECT_EQ(enum_nick(G_OBJECT(queue.get()), "leaky"), "downstream");
  guint64 queued_ns = 0;
  g_object_get(queue.get(), "max-size-time", &queued_ns, nullptr);
  // One second, in nanoseconds.
  EXPECT_EQ(queued_ns, 1'000'000'000u);
  source.release();
  // The muxer completes the file when the stream ends, so stopping before this point could leave
  // it unfinished. Going to NULL afterwards closes the file before the second pass opens it.
  ASSERT_EQ(wait_for_eos(pipeline.get(), 60s), "");
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  GError* error = nullptr;
  // The caps filter makes a wrong picture size fail negotiation, which then shows up as an error
  // on the bus. The name `out` is how the sink is found for the probe.
  std::string check = "filesrc location=" + path +
                      " ! matroskademux ! h264parse ! avdec_h264 ! video/x-raw,width=320,height=240 ! fakesink name=out";
  GstPtr<GstElement> reader = adopt(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(check.c_str(), &error))));
  ASSERT_EQ(error, nullptr) << error->message;
  std::atomic<int> frames{0};
  GstPtr<GstElement> out = adopt(gst_bin_get_by_name(GST_BIN(reader.get()), "out"));
  GstPtr<GstPad> in = adopt(gst_element_get_static_pad(out.get(), "sink"));
  gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER,
                    [](GstPad*, GstPadProbeInfo*, gpointer data) {
                      ++*static_cast<std::atomic<int>*>(data);
                      return GST_PAD_PROBE_OK;
                    },
                    &frames, nullptr);
  gst_element_set_state(reader.get(), GST_STATE_PLAYING);
  EXPECT_EQ(wait_for_eos(reader.get(), 30s), "");
  gst_element_set_state(reader.get(), GST_STATE_NULL);
  // The source is asked for 30; a lower bound leaves room for pictures the leaky queue may drop on
  // a busy machine.
  EXPECT_GE(frames.load(), 25);
}

// Plays a short Opus stream to its end on a private sound server, then compares how many buffers
// passed each stage.
TEST(AudioChain, PlaysOnThePrivateSoundServer) {
  tandor::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  tandor::testing::ScopedEnv env;
  for (const auto& [name, value] : pulse.environment()) env.set(name.c_str(), value ? value->c_str() : nullptr);

  auto state = overlay::new_overlay_state(false, 0, true, nullptr, system_clock().monotonic_now());
  {
    // Set before the build, because the test wants the chain to start at the stored volume and not
    // at the element's default.
    std::lock_guard lock(state->mutex);
    state->volume = 0.5;
  }
  auto progress = new_media_progress_counters(true);
  GstPtr<GstElement> pipeline = new_pipeline();
  // Built before the stream starts: a live source held for the whole build would be stale
  // by then, and the playout correction rightly drops what is a second late.
  HeldSource source(pipeline.get(), testing::opus_rtp_description(50));
  source.release();

  auto handle = build_audio_receive_chain(pipeline.get(), source.pad(), state, progress,
                                          new_playout_sync(pipeline.get()), "receive-test");
  ASSERT_TRUE(handle) << handle.error().full();
  EXPECT_TRUE(handle->control);
  GstPtr<GstElement> volume = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "viewer-volume"));
  ASSERT_TRUE(volume);
  double level = 0;
  g_object_get(volume.get(), "volume", &level, nullptr);
  EXPECT_DOUBLE_EQ(level, 0.5);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  EXPECT_EQ(wait_for_eos(pipeline.get(), 20s), "");
  // Every packet is decoded; how many the sink then plays is the playout correction's call.
  EXPECT_EQ(buffers_at(*progress, MediaStage::AudioDecoded), buffers_at(*progress, MediaStage::AudioDepay));
  EXPECT_GE(buffers_at(*progress, MediaStage::AudioDepay), 50u);
  EXPECT_GT(buffers_at(*progress, MediaStage::AudioSinkInput), 0u);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// A server that accepts the connection and never answers, as a hung sound server does.
class SilentServer {
 public:
  // Nothing calls accept(): the kernel completes a connection as soon as the socket listens, so a
  // client gets through and then waits for an answer that does not come.
  explicit SilentServer(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0) {
      // Closing here and storing -1 lets listening() report the failure and keeps the destructor
      // from closing the descriptor again.
      close(fd_);
      fd_ = -1;
    }
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Covers two kinds of failure. For "absent" no socket exists, so connecting fails; for "silent"
// the connection succeeds and only the check's own time limit can end the wait.
TEST(AudioChain, WithoutAnAnsweringSoundServerLeavesThePipelineUntouched) {
  tandor::testing::TempFolder runtime;
  SilentServer silent(runtime.path() / "silent");
  ASSERT_TRUE(silent.listening());
  for (const char* server : {"absent", "silent"}) {
    SCOPED_TRACE(server);
    tandor::testing::ScopedEnv env;
    // Points the runtime folder at the temporary one, so that a sound server of the user's session
    // is not found there.
    env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
    env.set("PULSE_SERVER", ("unix:" + (runtime.path() / server).string()).c_str());
    GstPtr<GstElement> pipeline = new_pipeline();
    auto pad = testing::pad_with_caps("application/x-rtp,media=audio,encoding-name=(string)OPUS");

    auto started = std::chrono::steady_clock::now();
    auto handle = build_audio_receive_chain(pipeline.get(), pad.get(), nullptr, nullptr,
                                            new_playout_sync(pipeline.get()), "receive-test");
    // The extra second allows for work around the check; without a limit the silent server would
    // hold the build up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSinkCheckLimit + 1s) << "the check has no bound";
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().message(), "audio sink is unavailable");
    EXPECT_EQ(testing::child_count(pipeline.get()), 0u);
    EXPECT_FALSE(gst_pad_is_linked(pad.get()));
    // A block left on the pad would hold back its data after the failed build, so the pad must
    // come back as it was handed in.
    EXPECT_FALSE(gst_pad_is_blocked(pad.get()));
  }
}

TEST(BoundedCheck, AnswersInTimeCountAndLateOnesFail) {
  EXPECT_TRUE(check_within([] { return true; }, 1s, "check-test"));
  EXPECT_FALSE(check_within([] { return false; }, 1s, "check-test"));
  auto started = std::chrono::steady_clock::now();
  // The check would answer true, but only after 2 s, so a limit of 50 ms has to turn it into a
  // failure. The elapsed time then shows that the caller did not wait for the late answer.
  EXPECT_FALSE(check_within(
      [] {
        std::this_thread::sleep_for(2s);
        return true;
      },
      50ms, "check-test"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace tandor::engine::viewer
