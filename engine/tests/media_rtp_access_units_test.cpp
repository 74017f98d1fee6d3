// The host's H.264 send path at packet level: an encoder held to the offered profile, a tee, the
// payloader and the offered caps, with keyframes forced from both sides the host forces them
// (its own requests through the tee, a viewer's through the payloader).
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video-event.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/src/media/encoder_table.hpp"
#include "engine/src/media/rtp_payload.hpp"

namespace tandor::engine {
namespace {

constexpr int kNalAud = 9, kNalSps = 7, kNalPps = 8, kNalIdr = 5;

struct Packet {
  std::uint32_t timestamp = 0;
  bool marker = false;
  std::vector<int> nal_types{};  // in payload order; a fragmented unit counts at its start
  std::vector<std::uint8_t> sps{};
};

struct AccessUnit {
  std::uint32_t timestamp = 0;
  std::vector<Packet> packets{};
  std::vector<int> nal_types() const {
    std::vector<int> all;
    for (const auto& packet : packets) all.insert(all.end(), packet.nal_types.begin(), packet.nal_types.end());
    return all;
  }
  bool is_keyframe() const {
    for (int type : nal_types()) {
      if (type == kNalIdr) return true;
    }
    return false;
  }
};

void note_nal(Packet& packet, const std::uint8_t* nal, std::size_t size) {
  packet.nal_types.push_back(nal[0] & 0x1f);
  if ((nal[0] & 0x1f) == kNalSps) packet.sps.assign(nal, nal + size);
}

// RFC 6184: single NAL unit packets, STAP-A (24) and FU-A (28).
Packet parse_packet(GstBuffer* buffer) {
  Packet packet;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return packet;
  packet.timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  packet.marker = gst_rtp_buffer_get_marker(&rtp);
  const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
  std::size_t size = gst_rtp_buffer_get_payload_len(&rtp);
  int type = size > 0 ? payload[0] & 0x1f : -1;
  if (type == 24) {
    for (std::size_t at = 1; at + 2 < size;) {
      std::size_t length = (std::size_t{payload[at]} << 8) | payload[at + 1];
      if (at + 2 + length > size) break;
      note_nal(packet, payload + at + 2, length);
      at += 2 + length;
    }
  } else if (type == 28 && size > 1) {
    if ((payload[1] & 0x80) != 0) packet.nal_types.push_back(payload[1] & 0x1f);
  } else if (type > 0) {
    note_nal(packet, payload, size);
  }
  gst_rtp_buffer_unmap(&rtp);
  return packet;
}

class RtpAccessUnits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void TearDown() override {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }

  // Keyframes come only when forced: the encoder's own interval is longer than the run.
  void build() {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=640,height=360,framerate=30/1 ! "
        "x264enc tune=zerolatency speed-preset=superfast key-int-max=1000 bitrate=2000 "
        "min-force-key-unit-interval=300000000 ! h264parse ! capsfilter name=encoded ! tee name=tee ! "
        "queue name=branch ! appsink name=sink sync=false emit-signals=false max-buffers=0",
        &error);
    ASSERT_NE(pipeline_, nullptr) << (error != nullptr ? error->message : "");
    GstElement* encoded = gst_bin_get_by_name(GST_BIN(pipeline_), "encoded");
    CapsPtr encoded_caps = encoded_video_caps(VideoCodec::H264);
    g_object_set(encoded, "caps", encoded_caps.get(), nullptr);
    gst_object_unref(encoded);

    // Between the branch queue and the sink, as in a viewer branch: payloader, offered caps.
    GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline_), "branch");
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    tee_ = gst_bin_get_by_name(GST_BIN(pipeline_), "tee");
    gst_element_unlink(queue, sink_);
    auto payloader = make_rtp_payloader(VideoCodec::H264);
    ASSERT_TRUE(payloader) << payloader.error().full();
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    CapsPtr offered = make_offered_rtp_video_caps(VideoCodec::H264, 30);
    g_object_set(filter, "caps", offered.get(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), payloader->get(), filter, nullptr);
    ASSERT_TRUE(gst_element_link_many(queue, payloader->get(), filter, sink_, nullptr));
    gst_object_unref(queue);
    gst_object_unref(sink_);
    gst_object_unref(tee_);
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }

  // As webrtcbin does on a picture-loss request: upstream from the end of the branch.
  void force_from_viewer() {
    GstPad* pad = gst_element_get_static_pad(sink_, "sink");
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
  }

  // As the host's own keyframe requests do: sent to the tee.
  void force_from_host() {
    gst_element_send_event(tee_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }

  std::vector<AccessUnit> run(int frames) {
    std::vector<AccessUnit> units;
    for (int frame = 0; frame < frames;) {
      GstSample* sample = nullptr;
      g_signal_emit_by_name(sink_, "try-pull-sample", GST_SECOND * 2, &sample);
      if (sample == nullptr) break;
      Packet packet = parse_packet(gst_sample_get_buffer(sample));
      gst_sample_unref(sample);
      if (units.empty() || units.back().timestamp != packet.timestamp) {
        units.push_back(AccessUnit{packet.timestamp, {}});
        ++frame;
        if (frame % 12 == 4) force_from_viewer();
        if (frame % 12 == 10) force_from_host();
      }
      units.back().packets.push_back(std::move(packet));
    }
    if (!units.empty()) units.pop_back();  // may be cut short
    return units;
  }

  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstElement* tee_ = nullptr;
};

std::string describe(const AccessUnit& unit) {
  std::string text = fmt::format("timestamp {}:", unit.timestamp);
  for (const auto& packet : unit.packets) {
    text += " [";
    for (int type : packet.nal_types) text += fmt::format(" {}", type);
    text += packet.marker ? " ]*" : " ]";
  }
  return text;
}

TEST_F(RtpAccessUnits, EveryForcedKeyframeIsOneAccessUnitWithItsParameterSets) {
  build();
  std::vector<AccessUnit> units = run(90);
  ASSERT_GE(units.size(), 80u);

  int keyframes = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const AccessUnit& unit = units[i];
    SCOPED_TRACE(describe(unit));
    // One RTP timestamp, one access unit: the marker is on its last packet and nowhere else.
    for (std::size_t p = 0; p < unit.packets.size(); ++p) {
      EXPECT_EQ(unit.packets[p].marker, p + 1 == unit.packets.size());
    }
    std::vector<int> types = unit.nal_types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), kNalAud);
    bool has_slice = false;
    for (int type : types) has_slice = has_slice || type == 1 || type == kNalIdr;
    EXPECT_TRUE(has_slice);
    if (!unit.is_keyframe()) continue;
    ++keyframes;
    std::vector<int> before_idr(types.begin(), std::find(types.begin(), types.end(), kNalIdr));
    EXPECT_NE(std::find(before_idr.begin(), before_idr.end(), kNalSps), before_idr.end());
    EXPECT_NE(std::find(before_idr.begin(), before_idr.end(), kNalPps), before_idr.end());
  }
  // The first keyframe plus forced ones from both sides.
  EXPECT_GE(keyframes, 5);
}

TEST_F(RtpAccessUnits, SentSequenceParametersMatchTheOfferedProfileLevelId) {
  build();
  std::vector<AccessUnit> units = run(5);
  ASSERT_FALSE(units.empty());
  std::vector<std::uint8_t> sps;
  for (const auto& packet : units.front().packets) {
    if (!packet.sps.empty()) sps = packet.sps;
  }
  ASSERT_GE(sps.size(), 4u);
  EXPECT_EQ(fmt::format("{:02x}{:02x}{:02x}", sps[1], sps[2], sps[3]), kH264StreamProfile.profile_level_id);
}

}  // namespace
}  // namespace tandor::engine
