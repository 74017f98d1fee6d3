/*
 * Checks the receive side's jitter buffer settings: how a stream is recognised as audio or video,
 * when late packets may be dropped, and how webrtcbin's inner rtpbin is set up. The kind comes
 * from the caps or, failing that, from the first packet whose payload type tells it. Video starts
 * without dropping and switches it on once a packet after the first leaves on time; audio keeps it
 * off. Timing runs on a harness test clock that the tests move by hand, while the rtpbin tests use
 * real webrtcbin elements.
 */
#include "engine/src/media/jitter_buffer.hpp"

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(StreamKind, FromRtpHeader) {
  // The top two bits of the first byte are the RTP version, and 0x80 means version 2. The low
  // seven bits of the second byte are the payload type: 0x60 is 96 and 0x61 is 97, both video, and
  // 0x6f is 111, audio. 0xe0 is 0x60 with the top bit set, so it is still 96. Two bytes are enough
  // to decide; fewer give no answer.
  const std::pair<Bytes, std::optional<StreamKind>> cases[] = {
      {{0x80, 0x60}, StreamKind::Video},
      {{0x80, 0xe0}, StreamKind::Video},  // marker bit set
      {{0x80, 0x61, 0, 0}, StreamKind::Video},
      {{0x90, 0x6f}, StreamKind::Audio},  // extension bit does not matter
      {{0x80, 0x64}, std::nullopt},       // 100
      {{0x40, 0x60}, std::nullopt},       // version 1
      {{0xc0, 0x60}, std::nullopt},       // version 3
      {{0x80}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [packet, expected] : cases) {
    EXPECT_EQ(stream_kind_of_packet(packet), expected) << packet.size() << " bytes";
  }
}

class JitterBuffer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(JitterBuffer, StreamKindFromCaps) {
  // A known payload number settles the kind, whether stored signed or unsigned. With a missing or
  // unmapped number, such as 300, -1 or 100, the encoding name decides, and it must match exactly.
  const std::pair<const char*, std::optional<StreamKind>> cases[] = {
      {"application/x-rtp,payload=(int)97", StreamKind::Video},
      {"application/x-rtp,payload=(uint)96", StreamKind::Video},
      {"application/x-rtp,payload=(int)111,encoding-name=H264", StreamKind::Audio},  // payload decides first
      {"application/x-rtp,payload=(int)300,encoding-name=H265", StreamKind::Video},
      {"application/x-rtp,payload=(int)-1,encoding-name=OPUS", StreamKind::Audio},
      {"application/x-rtp,payload=(int)100,encoding-name=AV1", StreamKind::Video},
      {"application/x-rtp,payload=(int)100,encoding-name=VP8", std::nullopt},
      {"application/x-rtp,encoding-name=h264", std::nullopt},  // case-sensitive
      {"application/x-rtp,payload=(int)100", std::nullopt},
      {"application/x-rtp", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    CapsPtr caps(gst_caps_from_string(text));
    ASSERT_TRUE(caps) << text;
    EXPECT_EQ(stream_kind_of_caps(caps.get()), expected) << text;
  }
  // Empty caps hold no structure to read, so they have to be answered before one is asked for.
  CapsPtr empty(gst_caps_new_empty());
  EXPECT_EQ(stream_kind_of_caps(empty.get()), std::nullopt);
}

// Builds a 12-byte RTP header and one payload byte, with sequence and timestamp in network byte
// order. The last four header bytes are the SSRC 0x12345678, the same one the fixture below passes
// to configure_jitterbuffer. The arrival time goes into PTS and DTS, from which the jitter buffer
// works out when a packet is due.
GstBuffer* rtp_packet(uint8_t second_byte, uint16_t sequence = 1, uint32_t timestamp = 0, GstClockTime arrival = 0) {
  const uint8_t header[] = {0x80,
                            second_byte,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp),
                            0x12,
                            0x34,
                            0x56,
                            0x78,
                            0xaa};
  GstBuffer* buffer = gst_buffer_new_memdup(header, sizeof header);
  GST_BUFFER_PTS(buffer) = arrival;
  GST_BUFFER_DTS(buffer) = arrival;
  return buffer;
}

bool drop_on_latency(GstElement* jitterbuffer) {
  gboolean value = FALSE;
  g_object_get(jitterbuffer, "drop-on-latency", &value, nullptr);
  return value != FALSE;
}

// A configured jitter buffer with its sink fed by a harness.
struct FedJitterBuffer {
  GstHarness* harness = nullptr;
  GstElement* element = nullptr;

  // The three properties are first set to the opposite of what is expected, so the values read
  // later can only come from configure_jitterbuffer. It is called by hand with the arguments of
  // rtpbin's signal handler, and before the caps are sent so that it can see them arrive.
  explicit FedJitterBuffer(const char* caps) {
    harness = gst_harness_new("rtpjitterbuffer");
    element = harness->element;
    g_object_set(element, "drop-on-latency", TRUE, "latency", 2000u, "do-lost", FALSE, nullptr);
    configure_jitterbuffer(nullptr, element, 0, 0x12345678, nullptr);
    gst_harness_set_src_caps_str(harness, caps);
  }
  // The harness owns the element, so the element pointer is not released separately.
  ~FedJitterBuffer() { gst_harness_teardown(harness); }
  // These packets all have sequence number 1 and time 0. That is enough for tests that watch how a
  // packet changes the property, but not for ones that wait for output.
  void push(uint8_t second_byte) { gst_harness_push(harness, rtp_packet(second_byte)); }
  // The next packet the jitter buffer lets out, moving the harness's clock to each wait it sets.
  void let_out() {
    GstTestClock* clock = gst_harness_get_testclock(harness);
    GstBuffer* out = nullptr;
    // The test clock stands still until it is cranked to the next pending wait, while the jitter
    // buffer releases packets from its own thread in real time. The loop therefore polls, cranks
    // when a wait is pending and sleeps 5 ms, for at most 400 rounds or about two seconds.
    for (int tries = 0; out == nullptr && tries < 400; ++tries) {
      out = gst_harness_try_pull(harness);
      if (out == nullptr && gst_test_clock_peek_id_count(clock) > 0) gst_test_clock_crank(clock);
      if (out == nullptr) g_usleep(5000);
    }
    // Released before the assertion, which returns from this function when it fails.
    gst_object_unref(clock);
    ASSERT_NE(out, nullptr) << "the jitter buffer let no packet out";
    gst_buffer_unref(out);
  }
  // A video packet arriving at `arrival_ms` on the harness's clock, stamped for that moment.
  void pass_video(uint16_t sequence, GstClockTime arrival_ms) {
    // Video runs at 90000 ticks a second, so 90 a millisecond: an arrival at 33 ms gets timestamp
    // 2970. The packet is let out before the next one is pushed, which keeps the order of events
    // fixed.
    gst_harness_push(harness, rtp_packet(0x60, sequence, static_cast<uint32_t>(arrival_ms * 90), arrival_ms * GST_MSECOND));
    let_out();
  }
};

TEST_F(JitterBuffer, NewJitterBufferGetsTheReceiveSettings) {
  // Payload 100 with VP8 identifies neither audio nor video, so only the settings common to new
  // jitter buffers are seen here.
  FedJitterBuffer fed("application/x-rtp,media=video,clock-rate=90000,payload=100,encoding-name=VP8");
  guint latency = 0;
  gboolean do_lost = FALSE;
  g_object_get(fed.element, "latency", &latency, "do-lost", &do_lost, nullptr);
  EXPECT_EQ(latency, 100u);
  EXPECT_TRUE(do_lost);
  EXPECT_FALSE(drop_on_latency(fed.element));
}

TEST_F(JitterBuffer, VideoDropsLatePacketsOnlyOnceAPacketAfterTheFirstLeavesOnTime) {
  // With a latency of 100 ms the first packet is due at 100 ms. The second, stamped 33 ms, is due
  // at about 133 ms but is pushed with the clock at 1000 ms, so it is late and does not count. The
  // third arrives at 1000 ms and is due at 1100 ms, which the clock has not reached, so it leaves
  // on time and dropping starts.
  FedJitterBuffer fed("application/x-rtp,media=video,clock-rate=90000,payload=96,encoding-name=H264");
  EXPECT_FALSE(drop_on_latency(fed.element)) << "the stream's start would lose its key frame";
  // The first packet leaves when due; downstream, its push is what waits for the receiving branch.
  fed.pass_video(1, 0);
  EXPECT_FALSE(drop_on_latency(fed.element)) << "dropping started while the branch was being built";
  // The branch took a second: the packet behind it leaves 900 ms overdue.
  gst_harness_set_time(fed.harness, 1 * GST_SECOND);
  fed.pass_video(2, 33);
  EXPECT_FALSE(drop_on_latency(fed.element)) << "dropping started inside the start's backlog";
  // A packet that arrives now leaves when it is due: the start is through.
  fed.pass_video(3, 1000);
  EXPECT_TRUE(drop_on_latency(fed.element));
}

TEST_F(JitterBuffer, VideoOnTimeFromTheStartDropsFromTheSecondPacketAndIsClassifiedOnce) {
  FedJitterBuffer fed("application/x-rtp,media=video,clock-rate=90000,payload=96,encoding-name=H265");
  fed.pass_video(1, 0);
  // Due at about 133 ms while the clock stands near 100 ms, so already the second packet is on
  // time.
  fed.pass_video(2, 33);
  EXPECT_TRUE(drop_on_latency(fed.element));
  // Classified once: a later audio packet changes nothing.
  fed.push(0x6f);
  EXPECT_TRUE(drop_on_latency(fed.element));
}

// TRUE serves as a marker here: it survives a packet that says nothing and turns to FALSE as soon
// as one is recognised as video.
TEST_F(JitterBuffer, UnidentifiedStreamWaitsForAPacketThatTellsIt) {
  FedJitterBuffer fed("application/x-rtp,media=video,clock-rate=90000,payload=100,encoding-name=VP8");
  g_object_set(fed.element, "drop-on-latency", TRUE, nullptr);  // to see when the probe settles it
  fed.push(0x64);  // payload type 100 says nothing either
  EXPECT_TRUE(drop_on_latency(fed.element));
  fed.push(0xe0);  // 96 with the marker bit: video, which starts without dropping
  EXPECT_FALSE(drop_on_latency(fed.element));
}

TEST_F(JitterBuffer, AudioPacketKeepsDroppingOff) {
  // Payload 100 without an encoding name leaves the kind open, so the first packet (0x6f, type
  // 111) has to settle it.
  FedJitterBuffer fed("application/x-rtp,media=audio,clock-rate=48000,payload=100");
  g_object_set(fed.element, "drop-on-latency", TRUE, nullptr);  // to see the probe write false
  fed.push(0x6f);
  EXPECT_FALSE(drop_on_latency(fed.element));
  g_object_set(fed.element, "drop-on-latency", TRUE, nullptr);
  fed.push(0x6f);  // the probe is gone
  EXPECT_TRUE(drop_on_latency(fed.element));
}

// A new element has a floating reference; sinking it gives the GstPtr a reference of its own to
// release. The result is null when the webrtcbin plugin is not installed, which callers have to
// check.
GstPtr<GstElement> make_webrtcbin() {
  GstElement* made = gst_element_factory_make("webrtcbin", nullptr);
  return GstPtr<GstElement>(made != nullptr ? GST_ELEMENT(gst_object_ref_sink(made)) : nullptr);
}

// The lookup returns a new reference, which adopt() takes over.
GstPtr<GstElement> inner_rtpbin(GstElement* webrtcbin) { return adopt(gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin")); }

// Works for webrtcbin, rtpbin and rtpjitterbuffer alike, since each has an unsigned "latency"
// property.
guint latency_of(GstElement* element) {
  guint latency = 0;
  g_object_get(element, "latency", &latency, nullptr);
  return latency;
}

// Matches on the function's address alone, whatever signal or user data it was connected with.
bool has_our_handler(GstElement* rtpbin) {
  return g_signal_handler_find(rtpbin, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                               reinterpret_cast<gpointer>(configure_jitterbuffer), nullptr) != 0;
}

TEST_F(JitterBuffer, RtpbinSetUpAndBufferModeOverride) {
  // An untouched webrtcbin supplies the defaults of the installed GStreamer, so the test does not
  // fix them itself. The default mode must not be "none", or the override could not be told from
  // no change.
  GstPtr<GstElement> reference = make_webrtcbin();
  ASSERT_TRUE(reference);
  GstPtr<GstElement> reference_rtpbin = inner_rtpbin(reference.get());
  ASSERT_TRUE(reference_rtpbin);
  const std::string default_mode = enum_nick(G_OBJECT(reference_rtpbin.get()), "buffer-mode");
  const std::string default_sync = enum_nick(G_OBJECT(reference_rtpbin.get()), "rtcp-sync");
  ASSERT_NE(default_mode, "none");

  // Only the exact text "none" overrides. Other case, a trailing space and an empty value are
  // ignored, and so is "slave", although it is a valid buffer mode.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"none", true}, {"None", false}, {"none ", false}, {"slave", false}, {"", false}};
  for (const auto& [mode, overridden] : cases) {
    SCOPED_TRACE(mode ? std::string("'") + std::string(*mode) + "'" : "unset");
    GstPtr<GstElement> webrtcbin = make_webrtcbin();
    ASSERT_TRUE(configure_rtpbin_with_mode(webrtcbin.get(), true, mode));
    GstPtr<GstElement> rtpbin = inner_rtpbin(webrtcbin.get());
    EXPECT_EQ(latency_of(webrtcbin.get()), 100u);
    EXPECT_EQ(latency_of(rtpbin.get()), 100u);
    gboolean drop = TRUE;
    g_object_get(rtpbin.get(), "drop-on-latency", &drop, nullptr);
    EXPECT_FALSE(drop);
    EXPECT_TRUE(has_our_handler(rtpbin.get()));
    EXPECT_EQ(enum_nick(G_OBJECT(rtpbin.get()), "buffer-mode"), overridden ? "none" : default_mode);
    // GStreamer versions without "never" keep their default.
    GEnumClass* sync_values = static_cast<GEnumClass*>(g_type_class_ref(
        G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(G_OBJECT_GET_CLASS(rtpbin.get()), "rtcp-sync"))));
    // The class reference is held during the lookup and given back right after it; only the yes or
    // no is kept.
    bool has_never = g_enum_get_value_by_nick(sync_values, "never") != nullptr;
    g_type_class_unref(sync_values);
    EXPECT_EQ(enum_nick(G_OBJECT(rtpbin.get()), "rtcp-sync"), overridden && has_never ? "never" : default_sync);
  }
}

TEST_F(JitterBuffer, ApplyFalseChangesNothing) {
  GstPtr<GstElement> reference = make_webrtcbin();
  GstPtr<GstElement> webrtcbin = make_webrtcbin();
  // The mode "none" is passed on purpose: apply = false has to win over it and still report
  // success.
  ASSERT_TRUE(configure_rtpbin_with_mode(webrtcbin.get(), false, "none"));
  EXPECT_EQ(latency_of(webrtcbin.get()), latency_of(reference.get()));
  // Guards the comparison above, which would prove nothing if the default latency were already
  // 100.
  EXPECT_NE(latency_of(webrtcbin.get()), 100u);
  GstPtr<GstElement> rtpbin = inner_rtpbin(webrtcbin.get());
  EXPECT_FALSE(has_our_handler(rtpbin.get()));
  EXPECT_NE(enum_nick(G_OBJECT(rtpbin.get()), "buffer-mode"), "none");
}

TEST_F(JitterBuffer, BufferModeComesFromTheEnvironment) {
  setenv("TANDOR_RTP_BUFFER_MODE", "none", 1);
  GstPtr<GstElement> webrtcbin = make_webrtcbin();
  Status configured = configure_rtpbin(webrtcbin.get(), true);
  // Unset before the assertion, because a failing ASSERT leaves the test at once and the variable
  // would then reach later tests.
  unsetenv("TANDOR_RTP_BUFFER_MODE");
  ASSERT_TRUE(configured);
  EXPECT_EQ(enum_nick(G_OBJECT(inner_rtpbin(webrtcbin.get()).get()), "buffer-mode"), "none");
}

TEST_F(JitterBuffer, ElementsThatAreNotAWebrtcbinAreRefused) {
  // A jitter buffer has a "latency" property but is not a bin, so the call gets as far as setting
  // it before it is refused.
  GstPtr<GstElement> plain = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("rtpjitterbuffer", nullptr))));
  auto not_bin = configure_rtpbin_with_mode(plain.get(), true, std::nullopt);
  ASSERT_FALSE(not_bin);
  EXPECT_EQ(not_bin.error().full(), "webrtcbin is not a GstBin");
  EXPECT_EQ(latency_of(plain.get()), 100u);  // set before the check, and kept

  // An rtpbin is a bin, but it has no child named "rtpbin", which leads to the second error.
  GstPtr<GstElement> empty_bin = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("rtpbin", nullptr))));
  auto no_rtpbin = configure_rtpbin_with_mode(empty_bin.get(), true, std::nullopt);
  ASSERT_FALSE(no_rtpbin);
  EXPECT_EQ(no_rtpbin.error().full(), "webrtcbin has no internal rtpbin");
}

}  // namespace
}  // namespace tandor::engine
