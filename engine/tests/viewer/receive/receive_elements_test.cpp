/*
 * Checks how a pad's caps sort it into audio, video or ignored, how a codec name leads to a
 * decoder, and how a row of elements is put behind a pad or taken out again when a step is
 * refused. The first tests need only bare pads and tables of values. The AddReceiveElements
 * fixture gives each test its own pipeline: plain() makes the elements, add() starts recording
 * removals and then calls add_receive_elements, and the test reads the result from the children
 * left, the removal order and the pad's linked and blocked state.
 */
#include "engine/src/viewer/receive/receive_elements.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/viewer/receive/receive_dispatch.hpp"
#include "engine/src/viewer/receive/receive_pads.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/tests/support/media_log.hpp"
#include "engine/tests/viewer/receive/receive_test_support.hpp"

namespace tandor::engine::viewer {
namespace {

using testing::child_count;
using testing::new_pipeline;
using testing::pad_with_caps;

// Names match by exact case: "OPUS" is Audio, while "opus" is read from the caps just the same but
// Ignored. An encoding-name of another type, as in (int)7, counts as no name. A claim comes with
// the result exactly when the kind is not Ignored.
TEST(ReceivePads, EncodingNameDecidesTheKind) {
  struct Case {
    const char* caps;
    std::optional<std::string> name;
    ReceiveKind kind;
  } cases[] = {
      {"application/x-rtp,encoding-name=(string)OPUS", "OPUS", ReceiveKind::Audio},
      {"application/x-rtp,encoding-name=(string)H264", "H264", ReceiveKind::Video},
      {"application/x-rtp,encoding-name=(string)H265", "H265", ReceiveKind::Video},
      {"application/x-rtp,encoding-name=(string)AV1", "AV1", ReceiveKind::Video},
      {"application/x-rtp,encoding-name=(string)opus", "opus", ReceiveKind::Ignored},
      {"application/x-rtp,encoding-name=(string)VP8", "VP8", ReceiveKind::Ignored},
      {"application/x-rtp,encoding-name=(int)7", std::nullopt, ReceiveKind::Ignored},
      {"application/x-rtp", std::nullopt, ReceiveKind::Ignored},
      {nullptr, std::nullopt, ReceiveKind::Ignored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps ? c.caps : "no caps");
    auto pad = pad_with_caps(c.caps);
    EXPECT_EQ(pad_encoding_name(pad.get()), c.name);
    // Three rows are Video, and a record whose video kind is already held answers Ignored, so each
    // row gets a record of its own.
    auto state = new_receive_worker_state();
    ClassifiedPad classified = classify_receive_pad(state, pad.get());
    EXPECT_EQ(classified.kind, c.kind);
    EXPECT_EQ(classified.claim.has_value(), c.kind != ReceiveKind::Ignored);
  }
}

TEST(ReceivePads, AClaimedKindIsIgnored) {
  auto state = new_receive_worker_state();
  auto pad = pad_with_caps("application/x-rtp,encoding-name=(string)H264");
  // `first` has to stay alive over the second call, because it carries the claim; a claim that is
  // dropped frees its kind, and the same pad would be Video again.
  ClassifiedPad first = classify_receive_pad(state, pad.get());
  ASSERT_EQ(first.kind, ReceiveKind::Video);
  EXPECT_EQ(classify_receive_pad(state, pad.get()).kind, ReceiveKind::Ignored);
}

// Only AV1 shown in a window, with the variable exactly "software", gets dav1ddec. "Software" and
// " software" are neither folded nor trimmed and leave av1dec, as does writing to a file. For H264
// the variable changes nothing.
TEST(VideoCodecChoice, DecoderTable) {
  struct Case {
    const char* encoding;
    bool window;
    std::optional<std::string> env;
    const char* decoder;
  } cases[] = {
      {"AV1", true, "software", "dav1ddec"},   {"AV1", true, "Software", "av1dec"},
      {"AV1", true, " software", "av1dec"},    {"AV1", true, std::nullopt, "av1dec"},
      {"AV1", false, "software", "av1dec"},    {"H264", true, "software", "avdec_h264"},
      {"H265", false, std::nullopt, "avdec_h265"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.window ? " window " : " file ") + c.env.value_or("unset"));
    auto row = video_codec_row(c.encoding);
    ASSERT_TRUE(row);
    EXPECT_EQ(video_decoder_factory(*row, c.window, c.env), c.decoder);
  }
  // The row lookup is case-sensitive too, and a codec without a row gives an empty result instead
  // of a default.
  EXPECT_FALSE(video_codec_row("h264"));
  EXPECT_FALSE(video_codec_row("VP8"));
}

// A hint is a whole number from 1 to 480 with at most a leading plus. "29.97" is refused, not cut
// to 29, and 99999999999, which does not fit 32 bits, gives no hint.
TEST(VideoCodecChoice, FrameRateHintTable) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> hint;
  } cases[] = {
      {"60", 60}, {"+30", 30}, {"1", 1}, {"480", 480}, {"0", std::nullopt}, {"481", std::nullopt},
      {"29.97", std::nullopt}, {"-60", std::nullopt}, {" 60", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frame_rate_hint(c.text), c.hint);
  }
}

// Plain elements stand in for a branch, so these need no codec.
class AddReceiveElements : public ::testing::Test {
 protected:
  // The factory returns a floating reference. Sinking it here makes it an owned one, so the
  // element survives its removal from a bin and a test can still read its state afterwards. The
  // label differs from the object name so that a test can tell which of the two was reported.
  ReceiveElement plain(const char* factory, const char* name) {
    GstElement* made = gst_element_factory_make(factory, name);
    return {adopt(GST_ELEMENT(gst_object_ref_sink(made))), std::string(name) + "-label", factory};
  }

  // Copies the name, so the list stays valid after the element is gone; its order is the order of
  // removal.
  static void record_removal(GstBin*, GstElement* element, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(GST_OBJECT_NAME(element));
  }

  // Call this once per pipeline: each call connects the recorder again, and a second one would
  // note every removal twice.
  Status add(GstPad* pad, std::vector<ReceiveElement>& elements) {
    g_signal_connect(pipeline_.get(), "element-removed", G_CALLBACK(record_removal), &removed_);
    return add_receive_elements(pipeline_.get(), pad, elements, "receive-test",
                                {"link-test-elements", "link-test-pad", "remove-test-probe"});
  }

  std::vector<std::string> removed_;  // outlives the pipeline, which reports into it while it goes
  GstPtr<GstElement> pipeline_ = new_pipeline();
};

TEST_F(AddReceiveElements, LinksEverythingBehindThePad) {
  auto source = plain("identity", "source");
  gst_bin_add(GST_BIN(pipeline_.get()), source.element.get());
  GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(source.element.get(), "src"));
  std::vector<ReceiveElement> elements;
  elements.push_back(plain("identity", "first"));
  elements.push_back(plain("fakesink", "last"));

  ASSERT_TRUE(add(pad.get(), elements));
  // The source that was there before, plus "first" and "last".
  EXPECT_EQ(child_count(pipeline_.get()), 3u);
  EXPECT_TRUE(gst_pad_is_linked(pad.get()));
  // A pad left blocked would pass no data into the new branch, so success has to end with it
  // unblocked.
  EXPECT_FALSE(gst_pad_is_blocked(pad.get()));
  EXPECT_TRUE(removed_.empty());
  // Each step is recorded for the role, without any element's object name.
  json::Value finished = engine::testing::wait_for_media_event("receive-test", "operation-finished");
  ASSERT_FALSE(finished.is_null());
  EXPECT_EQ(finished.find("payload")->find("element")->as_string(), "first-label");
}

// "three" is refused because a bin takes no element that already has a parent. It never entered
// this pipeline, so only "two" and "one" appear among the removals.
TEST_F(AddReceiveElements, RefusedAdditionTakesOutTheEarlierOnesLastFirst) {
  auto pad = pad_with_caps("application/x-rtp");
  GstPtr<GstElement> elsewhere = new_pipeline();
  std::vector<ReceiveElement> elements;
  elements.push_back(plain("identity", "one"));
  elements.push_back(plain("identity", "two"));
  elements.push_back(plain("fakesink", "three"));
  gst_bin_add(GST_BIN(elsewhere.get()), elements[2].element.get());  // already has a parent

  Status added = add(pad.get(), elements);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().full(), "Failed to add element");
  EXPECT_EQ(removed_, (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(child_count(pipeline_.get()), 0u);
  // GStreamer wants an element in the NULL state before its last reference goes.
  EXPECT_EQ(GST_STATE(elements[0].element.get()), GST_STATE_NULL);
  EXPECT_FALSE(gst_pad_is_blocked(pad.get()));
  EXPECT_FALSE(gst_pad_is_linked(pad.get()));
}

// In both cases all three elements are in the pipeline before a link fails, so the removals read
// three, two, one.
TEST_F(AddReceiveElements, LaterFailuresTakeOutEverything) {
  struct Case {
    const char* name;
    bool pad_in_other_pipeline;
    const char* middle_factory;
    const char* error;
  } cases[] = {
      // A sink has no source pad to link on.
      {"element link refused", false, "fakesink", "Failed to link elements 'two' and 'three'"},
      {"pad link refused", true, "identity", "Pads have no common grandparent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The swap comes before the clear: the old pipeline reports removals while it goes, and after
    // the first case it still holds "source", which would otherwise show up in the next case's
    // list.
    pipeline_ = new_pipeline();
    removed_.clear();
    GstPtr<GstElement> other = new_pipeline();
    auto source = plain("identity", "source");
    // With the source in another pipeline, its pad and the pad of "one" sit under different bins,
    // and GStreamer refuses such a link for its hierarchy.
    gst_bin_add(GST_BIN(c.pad_in_other_pipeline ? other.get() : pipeline_.get()), source.element.get());
    GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(source.element.get(), "src"));
    std::vector<ReceiveElement> elements;
    elements.push_back(plain("identity", "one"));
    elements.push_back(plain(c.middle_factory, "two"));
    elements.push_back(plain("identity", "three"));

    Status added = add(pad.get(), elements);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().full(), c.error);
    EXPECT_EQ(removed_, (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_FALSE(gst_pad_is_linked(pad.get()));
    EXPECT_FALSE(gst_pad_is_blocked(pad.get()));
  }
}

TEST(PadLinkErrors, TextsNameTheResult) {
  EXPECT_EQ(pad_link_error_text(GST_PAD_LINK_WAS_LINKED), "Pad was already linked");
  EXPECT_EQ(pad_link_error_text(GST_PAD_LINK_WRONG_DIRECTION), "Pads have wrong direction");
  EXPECT_EQ(pad_link_error_text(GST_PAD_LINK_NOFORMAT), "Pads do not have common format");
  EXPECT_EQ(pad_link_error_text(GST_PAD_LINK_NOSCHED), "Pads cannot cooperate in scheduling");
  // -42 is no GstPadLinkReturn value; unknown codes fall back to the general text.
  EXPECT_EQ(pad_link_error_text(static_cast<GstPadLinkReturn>(-42)), "Refused for some other reason");
}

TEST(ReceiveElementCreation, FailuresCarryTheirContext) {
  auto missing = make_receive_element("receive-test", {.label = "video-decoder",
                                                       .factory = "no-such-decoder",
                                                       .failure = "no-such-decoder is unavailable"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no-such-decoder is unavailable");
  // The caller's failure text is laid over a further entry, so the chain has two.
  EXPECT_EQ(missing.error().chain().size(), 2u);

  auto file = make_file_muxer("receive-test");
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_EQ(file->label, "video-file-muxer");
  EXPECT_EQ(file->factory, "matroskamux");

  auto queue = make_playout_queue("receive-test");
  ASSERT_TRUE(queue) << queue.error().full();
  // Both start at values the checks below would reject, so a property that was not read cannot
  // pass. Their types must match the properties, since g_object_get writes through untyped
  // pointers.
  guint64 max_time = 0;
  guint max_buffers = 1;
  g_object_get(queue->element.get(), "max-size-time", &max_time, "max-size-buffers", &max_buffers, nullptr);
  // Nanoseconds, so 1.5 s. A buffer limit of 0 switches that limit off and leaves the count of
  // buffers out of it.
  EXPECT_EQ(max_time, 1'500'000'000u);
  EXPECT_EQ(max_buffers, 0u);
}

}  // namespace
}  // namespace tandor::engine::viewer
