/*
 * Exercises the code that stamps a media id into RTP packets as a one-byte header extension.
 * Packets are built in memory, handed to the writer, then parsed again with GStreamer's RTP
 * reader, so the tests judge the bytes in the packet and not the writer's own state. The last test
 * runs the same writer as a pad probe in a live appsrc to appsink pipeline, where a shared slot
 * supplies the id while packets flow.
 */
#include "engine/src/media/rtp_mid_writer.hpp"

#include <gst/rtp/rtp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "engine/src/media/rtp_payload.hpp"

namespace tandor::engine {
namespace {

class RtpMidWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// An Opus-sized RTP packet without extensions, as the host's payloader sends it.
GstBuffer* rtp_packet() {
  // The arguments are payload length, padding and CSRC count, so the header is the bare twelve
  // bytes and any extension found later was added by the writer.
  GstBuffer* packet = gst_rtp_buffer_new_allocate(120, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
  gst_rtp_buffer_set_payload_type(&rtp, 111);
  gst_rtp_buffer_set_seq(&rtp, 4242);
  std::memset(gst_rtp_buffer_get_payload(&rtp), 0x5a, 120);
  gst_rtp_buffer_unmap(&rtp);
  return packet;
}

// Gives nullopt both when the buffer does not parse as RTP and when the extension is absent, so
// callers that expect nullopt cannot tell the two apart.
std::optional<std::string> mid_of(GstBuffer* packet) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp)) return std::nullopt;
  gpointer data = nullptr;
  guint size = 0;
  std::optional<std::string> mid;
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, kMidExtensionId, 0, &data, &size)) {
    // The data pointer refers to memory inside the mapped packet, so the bytes are copied into a
    // string before the unmap.
    mid = std::string(static_cast<const char*>(data), size);
  }
  gst_rtp_buffer_unmap(&rtp);
  return mid;
}

TEST_F(RtpMidWriter, EachBranchWritesItsOwnMidIntoItsOwnCopy) {
  GstBuffer* shared = rtp_packet();
  // Two extra references make three holders of one buffer, as after a tee. It is then not
  // writable, so the writer has to replace each caller's pointer with a copy, which is why it
  // takes the pointer's address.
  GstBuffer* first = gst_buffer_ref(shared);
  GstBuffer* second = gst_buffer_ref(shared);
  ASSERT_TRUE(write_mid(&first, "audio1"));
  ASSERT_TRUE(write_mid(&second, "a"));
  EXPECT_EQ(mid_of(first), "audio1");
  EXPECT_EQ(mid_of(second), "a");
  EXPECT_EQ(mid_of(shared), std::nullopt) << "the tee's packet itself must stay as it was";

  // Inserting the extension moves the payload further back, so the header fields, the length and
  // the last payload byte (index 119 of 120) are checked for damage.
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  ASSERT_TRUE(gst_rtp_buffer_map(first, GST_MAP_READ, &rtp));
  EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), 111);
  EXPECT_EQ(gst_rtp_buffer_get_seq(&rtp), 4242);
  ASSERT_EQ(gst_rtp_buffer_get_payload_len(&rtp), 120u);
  EXPECT_EQ(static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp))[119], 0x5a);
  gst_rtp_buffer_unmap(&rtp);
  for (GstBuffer* b : {shared, first, second}) gst_buffer_unref(b);
}

TEST_F(RtpMidWriter, RefusesWhatAOneByteExtensionCannotCarryAndWhatIsNotRtp) {
  GstBuffer* packet = rtp_packet();
  EXPECT_FALSE(write_mid(&packet, ""));
  // A one-byte extension header stores the length minus one in four bits, which allows 1 to 16
  // bytes: 16 is stored as 15, while 0 and 17 have no encoding.
  EXPECT_FALSE(write_mid(&packet, std::string(17, 'm')));
  EXPECT_TRUE(write_mid(&packet, std::string(16, 'm')));
  EXPECT_EQ(mid_of(packet), std::string(16, 'm'));
  gst_buffer_unref(packet);

  GstBuffer* noise = gst_buffer_new_allocate(nullptr, 3, nullptr);
  // Three bytes are shorter than the fixed RTP header, so mapping fails. The saved pointer shows
  // that a refusal leaves the caller's buffer in place.
  GstBuffer* before = noise;
  EXPECT_FALSE(write_mid(&noise, "audio1"));
  EXPECT_EQ(noise, before);
  gst_buffer_unref(noise);
}

// The writer as a branch has it: nothing is written before the offer gives the line its mid.
TEST_F(RtpMidWriter, TheProbeWritesTheSlotsMidOnceItIsKnown) {
  GstElement* pipeline = gst_parse_launch("appsrc name=in format=time ! identity name=branch ! appsink name=out sync=false", nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* branch = gst_bin_get_by_name(GST_BIN(pipeline), "branch");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  GstCaps* caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
  g_object_set(in, "caps", caps, nullptr);
  gst_caps_unref(caps);
  auto slot = std::make_shared<MidSlot>();
  GstPad* pad = gst_element_get_static_pad(branch, "src");
  // The probe sits on the source pad of the identity element, so it sees packets after appsrc and
  // before appsink. Zero would mean that no probe was installed.
  ASSERT_NE(install_mid_writer(pad, slot), 0u);
  gst_object_unref(pad);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  auto pass_one = [&]() -> std::optional<std::string> {
    GstFlowReturn pushed = GST_FLOW_ERROR;
    g_signal_emit_by_name(in, "push-buffer", rtp_packet(), &pushed);
    // Failures return text instead of nullopt, because the first call below expects nullopt and
    // would otherwise pass when no packet got through.
    if (pushed != GST_FLOW_OK) return "push failed";
    GstSample* sample = nullptr;
    g_signal_emit_by_name(out, "try-pull-sample", static_cast<GstClockTime>(5 * GST_SECOND), &sample);
    if (sample == nullptr) return "nothing came out";
    std::optional<std::string> mid = mid_of(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return mid;
  };
  EXPECT_EQ(pass_one(), std::nullopt);
  // The pipeline is already playing and the probe is not reinstalled: it has to read the slot
  // again for the next packet.
  slot->set("audio1");
  EXPECT_EQ(pass_one(), "audio1");

  gst_element_set_state(pipeline, GST_STATE_NULL);
  for (GstElement* e : {in, branch, out, pipeline}) gst_object_unref(e);
}

}  // namespace
}  // namespace tandor::engine
