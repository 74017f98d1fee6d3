// The capture chain's description text, what GStreamer builds from it, the encoder settings, and
// the messages for missing elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/capture/audio_capture.hpp"
#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/tests/support/key_frames.hpp"

namespace tandor::engine::capture {
namespace {

// Checks the capture chain in stages: the exact description text, the bin parsed from it with
// encoder properties read back, a real run whose key frames are recorded, and the error messages
// when parsing or an element lookup fails. Settings and a source go into a description, the
// description into a bin, and the encoder is then found in that bin by name and configured. The
// tests share one process-wide GStreamer registry, so a test that removes elements from it has to
// put them back before the next one runs.
class GstEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test, so no test calls gst_init itself; parsing and registry
  // lookups need an initialised library.
  void SetUp() override { gst_init(nullptr, nullptr); }
};
// The initialiser of this otherwise idle pointer does the work: it registers the environment
// before the tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// With no size given, the expected texts below use the window's own size, or carry no size at all
// for a whole display.
CaptureSettings settings_for(std::string_view encoder, VideoCodec codec, uint32_t kbps, uint32_t fps,
                             std::optional<Scale> size = std::nullopt) {
  return CaptureSettings{.encoder = encoder, .output_size = size, .bitrate = kbps, .fps = fps, .codec = codec};
}

// Both sides are even, so this source passes through the rounding to even sizes unchanged and its
// cases expect 640x480 exactly.
const CaptureSource kWindow{.whole_display = false, .window = 4194305, .width = 640, .height = 480};
const CaptureSource kDisplay{.whole_display = true};

TEST(CaptureDescription, WindowAndDisplaySources) {
  struct Case {
    CaptureSettings settings;
    CaptureSource source;
    std::string expected;
  };
  // The first queue holds three buffers and leaks downstream: when it is full, the oldest frame is
  // dropped. A slow encoder therefore costs frames and does not build up delay.
  const std::string queue =
      "queue name=capture-queue max-size-buffers=3 leaky=downstream ! videoconvert name=convert n-threads=4 ! "
      "videoscale name=scale n-threads=4 ! ";
  // This queue holds a single buffer and does not leak, so a busy encoder blocks the converters.
  // The pressure then moves back to the capture queue, where frames are dropped before work is
  // spent on them.
  const std::string encoder_queue = " ! queue name=encoder-queue max-size-buffers=1 ! ";
  // Texts are compared whole, so element order, property order and spacing all count. The third
  // entry is also used by index after the loop, so a new case must not be placed before it.
  std::vector<Case> cases{
      {settings_for("x264enc", VideoCodec::H264, 6000, 60), kWindow,
       "tandorwindowsrc xid=4194305 ! video/x-raw,framerate=60/1 ! " + queue +
           "video/x-raw,format=I420,width=640,height=480,pixel-aspect-ratio=1/1" + encoder_queue + "x264enc name=stream-encoder "
           "bitrate=6000 ! h264parse"},
      {settings_for("x265enc", VideoCodec::H265, 9500, 30, Scale{1280, 720}), kDisplay,
       "ximagesrc use-damage=false show-pointer=true ! video/x-raw,framerate=30/1 ! " + queue +
           "video/x-raw,format=I420,width=1280,height=720,pixel-aspect-ratio=1/1" + encoder_queue + "x265enc name=stream-encoder "
           "bitrate=9500 ! h265parse"},
      // Hardware encoders take NV12.
      {settings_for("vah264enc", VideoCodec::H264, 500, 120), kDisplay,
       "ximagesrc use-damage=false show-pointer=true ! video/x-raw,framerate=120/1 ! " + queue +
           "video/x-raw,format=NV12" + encoder_queue + "vah264enc name=stream-encoder bitrate=500 ! h264parse"},
      // An odd-sized window is scaled to the even size below it; 4:2:0 encoders refuse odd sizes.
      // Every window is held at its start size, so a resize never reaches the encoder.
      {settings_for("x264enc", VideoCodec::H264, 6000, 60),
       CaptureSource{.whole_display = false, .window = 77, .width = 641, .height = 480},
       "tandorwindowsrc xid=77 ! video/x-raw,framerate=60/1 ! " + queue +
           "video/x-raw,format=I420,width=640,height=480,pixel-aspect-ratio=1/1" + encoder_queue + "x264enc name=stream-encoder "
           "bitrate=6000 ! h264parse"},
      // The AV1 software encoder's kbit/s target has another name.
      {settings_for("av1enc", VideoCodec::Av1, 18000, 60), kWindow,
       "tandorwindowsrc xid=4194305 ! video/x-raw,framerate=60/1 ! " + queue +
           "video/x-raw,format=I420,width=640,height=480,pixel-aspect-ratio=1/1" + encoder_queue + "av1enc name=stream-encoder "
           "target-bitrate=18000 ! av1parse"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_description_for(c.settings, c.source), c.expected);

  // The whole display needs no X lookup to describe.
  auto display = build_capture_description(settings_for("vah264enc", VideoCodec::H264, 500, 120));
  ASSERT_TRUE(display) << display.error().full();
  // Index 2 is the vah264enc display case, whose settings are the ones passed to the builder just
  // above.
  EXPECT_EQ(*display, cases[2].expected);
}

// g_object_get writes through the pointer with the width and type of the property, so this helper
// fits guint properties only. The null argument ends the variable argument list.
guint uint_property(GstElement* element, const char* name) {
  guint value = 0;
  g_object_get(element, name, &value, nullptr);
  return value;
}

TEST(CaptureChain, ParsesIntoOneBinWhoseEncoderIsConfiguredForLatency) {
  // Both software encoders go through the same steps, but their properties of the same name differ
  // in type, hence the separate branches further down.
  for (std::string_view encoder : {"x264enc", "x265enc"}) {
    SCOPED_TRACE(std::string(encoder));
    VideoCodec codec = encoder == "x264enc" ? VideoCodec::H264 : VideoCodec::H265;
    auto settings = settings_for(encoder, codec, 7000, 45, Scale{1280, 720});
    // This has to come before the parsing below, since the check does more than look elements up:
    // it also makes the window source available to the parser.
    ASSERT_TRUE(check_capture_elements(settings)) << check_capture_elements(settings).error().full();
    auto bin = parse_capture_bin(capture_description_for(settings, kDisplay));
    ASSERT_TRUE(bin) << bin.error().full();

    // One element with one (ghosted) source pad and nothing else left open.
    GstPad* src = gst_element_get_static_pad(bin->get(), "src");
    // The pad lookup returns a reference of its own, or null when there is no such pad, so it is
    // tested first and then released.
    ASSERT_NE(src, nullptr);
    gst_object_unref(src);
    EXPECT_EQ(GST_ELEMENT(bin->get())->numsinkpads, 0);

    auto found = find_stream_encoder(bin->get());
    ASSERT_TRUE(found);
    // The bitrate is already in place from the description text; configure_video_encoder has not
    // run yet.
    EXPECT_EQ(uint_property(found.get(), "bitrate"), 7000u);
    // A window's chain names the window source, which the chain's own checks made known.
    EXPECT_TRUE(parse_capture_bin(capture_description_for(settings, kWindow)));

    configure_video_encoder(found.get(), encoder, true, 45);
    GObject* object = G_OBJECT(found.get());
    gint64 key_frames = 0;
    if (encoder == "x264enc") {
      key_frames = uint_property(found.get(), "key-int-max");
      guint tune = 0;
      // In x264enc the tune property is a set of flags, so it is read as a number. In x265enc it
      // is an enumeration and can be compared by nick.
      g_object_get(object, "tune", &tune, nullptr);
      EXPECT_EQ(tune, 4u) << "zerolatency";
      EXPECT_EQ(enum_nick(object, "speed-preset"), "superfast");
      EXPECT_EQ(uint_property(found.get(), "threads"), 4u) << "the automatic count is slower on many cores";
    } else {
      gint value = 0;
      // Here key-int-max is a signed gint, so uint_property would be the wrong type to read it
      // with.
      g_object_get(object, "key-int-max", &value, nullptr);
      key_frames = value;
      EXPECT_EQ(enum_nick(object, "tune"), "zerolatency");
      EXPECT_EQ(enum_nick(object, "speed-preset"), "ultrafast") << "x265's default cannot keep a live rate";
    }
    // The key frame distance is two seconds of frames: 45 frames per second give 90.
    EXPECT_EQ(key_frames, 90);
    guint64 interval = 0;
    g_object_get(object, "min-force-key-unit-interval", &interval, nullptr);
    // GStreamer counts time in nanoseconds, so this is one second between forced key frames.
    EXPECT_EQ(interval, 1000000000u);

    // A later call replaces the distance that configuration derived, here 90 by 120.
    set_gop_size(found.get(), 120);
    if (encoder == "x264enc") {
      EXPECT_EQ(uint_property(found.get(), "key-int-max"), 120u);
    }
  }
}

// Noise is a new scene in every frame to a scene-cut detector.
TEST(CaptureChain, KeyFramesComeFromTheGroupOfPicturesAloneWhateverThePictureDoes) {
  for (std::string_view encoder : {"x264enc", "x265enc"}) {
    SCOPED_TRACE(std::string(encoder));
    // 150 buffers at 30 frames per second make five seconds of video, after which the source ends
    // the stream by itself and the run can finish.
    std::string description = "videotestsrc num-buffers=150 pattern=snow ! video/x-raw,width=320,height=240,framerate=30/1 ! " +
                              std::string(encoder) + " name=stream-encoder ! fakesink name=out";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    auto found = find_stream_encoder(pipeline);
    ASSERT_TRUE(found);
    configure_video_encoder(found.get(), encoder, true, 30);
    // Both lookups return references that the caller owns; adopt takes them over.
    auto out = adopt(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
    auto sink = adopt(gst_element_get_static_pad(out.get(), "sink"));
    // 30 frames per second give a distance of 60, so key frames fall on 0, 60 and 120. The next
    // would be 180, past the last frame, 149. A scene-cut key frame would show up as an extra
    // number.
    EXPECT_EQ(testing::key_frames_of_run(pipeline, sink.get()), (std::vector<int>{0, 60, 120}));
    gst_object_unref(pipeline);
  }
}

TEST(CaptureChain, FramesPerSecondZeroLeavesTheEncoderToChooseKeyFrames) {
  // The description starts key-int-max at 7 so that a 0 afterwards proves the configuration wrote
  // it; 0 is x264enc's automatic choice.
  auto bin = parse_capture_bin("videotestsrc ! x264enc name=stream-encoder key-int-max=7");
  ASSERT_TRUE(bin) << bin.error().full();
  auto encoder = find_stream_encoder(bin->get());
  ASSERT_TRUE(encoder);
  configure_video_encoder(encoder.get(), "x264enc", true, 0);
  EXPECT_EQ(uint_property(encoder.get(), "key-int-max"), 0u);
}

TEST(CaptureChain, ParseErrorsAndUnnamedEncoders) {
  auto broken = parse_capture_bin("videotestsrc ! no-such-element-here name=stream-encoder");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "failed to build capture chain");
  // The chain holds the general message first and GStreamer's own cause second, which is the part
  // that names the element.
  ASSERT_EQ(broken.error().chain().size(), 2u);
  EXPECT_NE(broken.error().chain()[1].find("no-such-element-here"), std::string::npos);

  auto bad_property = parse_capture_bin("videotestsrc ! x264enc name=stream-encoder no-such-property=1");
  ASSERT_FALSE(bad_property);
  EXPECT_EQ(bad_property.error().message(), "failed to build capture chain");

  // The parser accepts an encoder without a name, but the lookup goes by name and so comes back
  // empty.
  auto unnamed = parse_capture_bin("videotestsrc ! x264enc");
  ASSERT_TRUE(unnamed) << unnamed.error().full();
  EXPECT_FALSE(find_stream_encoder(unnamed->get()));
}

// Takes features out of the registry for one test and puts them back afterwards.
class HiddenFactories {
 public:
  // The lookup returns an owned reference, which keeps the feature alive once the registry has let
  // go of it. Names that are not registered are skipped, which leaves count() below the number
  // asked for.
  explicit HiddenFactories(std::vector<const char*> names) {
    GstRegistry* registry = gst_registry_get();
    for (const char* name : names) {
      GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
      if (feature == nullptr) continue;
      gst_registry_remove_feature(registry, feature);
      hidden_.push_back(feature);
    }
  }
  // The registry takes its own reference when a feature is added back, so the one held here is
  // released only after that.
  ~HiddenFactories() {
    for (GstPluginFeature* feature : hidden_) {
      gst_registry_add_feature(gst_registry_get(), feature);
      gst_object_unref(feature);
    }
  }
  size_t count() const { return hidden_.size(); }

 private:
  std::vector<GstPluginFeature*> hidden_;
};

TEST(MissingElements, AreAllNamedInOrderInOneMessage) {
  const std::string hint = ". Is the graphics driver and matching hardware encoder available?";
  // Shows that the ordinary elements are present before any are hidden, so the failures below come
  // from the names under test.
  EXPECT_TRUE(check_capture_elements(settings_for("x264enc", VideoCodec::H264, 1000, 30)));

  auto unknown = check_capture_elements(settings_for("nosuchenc", VideoCodec::H264, 1000, 30));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full(), "missing GStreamer elements: nosuchenc" + hint);

  // Two names belong to the video chain and two to the audio chain. Each check must report only
  // its own pair, in chain order. They stay hidden until the end of this test.
  HiddenFactories hidden({"videoscale", "h265parse", "opusenc", "rtpopuspay"});
  // An element that was not installed in the first place would lower this count, and could not be
  // restored afterwards.
  ASSERT_EQ(hidden.count(), 4u);
  auto capture = check_capture_elements(settings_for("x265enc", VideoCodec::H265, 1000, 30));
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().full(), "missing GStreamer elements: videoscale, h265parse" + hint);

  GstElement* pipeline = gst_pipeline_new(nullptr);
  auto audio = build_audio_capture_chain(pipeline, 0);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().full(), "missing audio elements: opusenc, rtpopuspay");
  // The audio chain adds nothing to the pipeline when it fails, so the caller has no half-built
  // branch to remove.
  EXPECT_EQ(GST_BIN(pipeline)->numchildren, 0);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace tandor::engine::capture
