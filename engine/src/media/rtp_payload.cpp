/*
 * Builds the sending side's RTP payloader and the caps that go with it. The codec picks the
 * factory and decides which properties and caps fields are added. add_mid_extension changes a
 * payloader and its caps together, so that the id written into packets and the id announced in the
 * caps agree; set_mid_extension_value fills in the text later, through the extension that call
 * returned.
 */
#include "engine/src/media/rtp_payload.hpp"

#include <gst/video/video-event.h>

#include <string>

#include "engine/src/media/encoder_table.hpp"

namespace tandor::engine {
namespace {

GstPadProbeReturn drop_key_unit_notice(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // Other downstream events, such as caps and segments, have to pass, or the payloader could not
  // start its stream.
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

void ignore_key_unit_notices(GstElement* payloader) {
  GstPad* sink = gst_element_get_static_pad(payloader, "sink");
  if (sink == nullptr) return;
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, drop_key_unit_notice, nullptr, nullptr);
  gst_object_unref(sink);
}

}  // namespace

Result<GstPtr<GstElement>> make_rtp_payloader(VideoCodec codec) {
  std::string factory(payloader_factory(codec));
  GstElement* made = gst_element_factory_make(factory.c_str(), nullptr);
  if (made == nullptr) {
    return fail(Error(factory + " missing").caused_by(Error("no element factory \"" + factory + "\"")));
  }
  // The factory returns a floating reference. Sinking it here makes the smart pointer a real
  // owner, so a bin that later takes the element adds a reference of its own.
  GstPtr<GstElement> payloader(GST_ELEMENT(gst_object_ref_sink(made)));
  if (codec != VideoCodec::Av1) {
    // -1: parameter sets go out with every keyframe, so a viewer can start at any of them.
    g_object_set(payloader.get(), "config-interval", -1, nullptr);
    ignore_key_unit_notices(payloader.get());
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
  // The caps take ownership of the structure here, so it is not freed separately.
  gst_caps_append_structure(caps, structure);
  return CapsPtr(caps);
}

CapsPtr make_offered_rtp_video_caps(VideoCodec codec, uint32_t fps) {
  CapsPtr caps = make_rtp_video_caps(codec, fps);
  if (codec != VideoCodec::H264) return caps;
  std::string profile_level_id(kH264StreamProfile.profile_level_id);
  gst_caps_set_simple(caps.get(), "profile-level-id", G_TYPE_STRING, profile_level_id.c_str(),
                      "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
  return caps;
}

std::optional<GstPtr<GstRTPHeaderExtension>> add_mid_extension(GstElement* payloader, GstCaps* caps) {
  // A payloader class without this signal cannot take header extensions. Looking it up first
  // avoids emitting a signal that does not exist, and returns before `caps` is touched.
  if (g_signal_lookup("add-extension", G_OBJECT_TYPE(payloader)) == 0) return std::nullopt;
  GstRTPHeaderExtension* made = gst_rtp_header_extension_create_from_uri(kMidExtensionUri);
  if (made == nullptr) return std::nullopt;
  // Elements come from their factory floating; hold a reference of our own.
  if (g_object_is_floating(made)) gst_object_ref_sink(made);
  GstPtr<GstRTPHeaderExtension> extension(made);
  gst_rtp_header_extension_set_id(extension.get(), kMidExtensionId);
  g_signal_emit_by_name(payloader, "add-extension", extension.get());
  std::string field = "extmap-" + std::to_string(kMidExtensionId);
  gst_caps_set_simple(caps, field.c_str(), G_TYPE_STRING, kMidExtensionUri, nullptr);
  return extension;
}

void set_mid_extension_value(GstRTPHeaderExtension* extension, const char* mid) {
  // With a null extension or a null mid the call does nothing, and a value set earlier stays.
  if (extension != nullptr && mid != nullptr) g_object_set(extension, "mid", mid, nullptr);
}

}  // namespace tandor::engine
