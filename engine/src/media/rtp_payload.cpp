#include "engine/src/media/rtp_payload.hpp"

#include <string>

#include "engine/src/media/encoder_table.hpp"

namespace tandor::engine {

Result<GstPtr<GstElement>> make_rtp_payloader(VideoCodec codec) {
  std::string factory(payloader_factory(codec));
  GstElement* made = gst_element_factory_make(factory.c_str(), nullptr);
  if (made == nullptr) {
    return fail(Error(factory + " missing").caused_by(Error("no element factory \"" + factory + "\"")));
  }
  GstPtr<GstElement> payloader(GST_ELEMENT(gst_object_ref_sink(made)));
  if (codec != VideoCodec::Av1) {
    // -1: parameter sets go out with every keyframe, so a viewer can start at any of them.
    g_object_set(payloader.get(), "config-interval", -1, nullptr);
  }
  if (codec == VideoCodec::H264) {
    set_enum_by_text(G_OBJECT(payloader.get()), "aggregate-mode", "zero-latency");
  }
  return payloader;
}

CapsPtr make_rtp_video_caps(VideoCodec codec, uint32_t fps) {
  std::string framerate = std::to_string(fps);
  std::string encoding(encoding_name(codec));
  GstStructure* structure = gst_structure_new(
      "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING, encoding.c_str(),
      "payload", G_TYPE_INT, kVideoPayloadType, "clock-rate", G_TYPE_INT, kVideoClockRate, "a-framerate",
      G_TYPE_STRING, framerate.c_str(), nullptr);
  if (codec == VideoCodec::H264) gst_structure_set(structure, "packetization-mode", G_TYPE_STRING, "1", nullptr);
  GstCaps* caps = gst_caps_new_empty();
  gst_caps_append_structure(caps, structure);
  return CapsPtr(caps);
}

}  // namespace tandor::engine
