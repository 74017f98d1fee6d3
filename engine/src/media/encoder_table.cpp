/*
 * Turns a codec or a codec request into the names and caps GStreamer needs, and picks an encoder
 * element by trying candidates. Constant tables list the candidates in order of preference;
 * select_video_encoder walks the automatic table or one codec's table and asks the passed-in
 * probes whether each entry builds, so the outcome depends on the order of the rows and on the
 * probes alone. The chosen factory name refers to a string literal in those tables, so it stays
 * valid for the life of the program.
 */
#include "engine/src/media/encoder_table.hpp"

#include <gst/gst.h>

#include <array>
#include <string>

#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine {

std::string_view codec_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return "Av1";
    case VideoCodec::H265: return "H265";
    case VideoCodec::H264: return "H264";
  }
  return "H264";
}

// The upper-case spelling matters: kind_of_encoding in jitter_buffer.cpp compares
// case-sensitively, so "AV1" is recognised there while the "Av1" of codec_name would not be.
std::string_view encoding_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return "AV1";
    case VideoCodec::H265: return "H265";
    case VideoCodec::H264: return "H264";
  }
  return "H264";
}

std::string_view parser_factory(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return "av1parse";
    case VideoCodec::H265: return "h265parse";
    case VideoCodec::H264: return "h264parse";
  }
  return "h264parse";
}

std::string_view payloader_factory(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return "rtpav1pay";
    case VideoCodec::H265: return "rtph265pay";
    case VideoCodec::H264: return "rtph264pay";
  }
  return "rtph264pay";
}

CapsPtr encoded_video_caps(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return CapsPtr(gst_caps_new_empty_simple("video/x-av1"));
    case VideoCodec::H265: return CapsPtr(gst_caps_new_empty_simple("video/x-h265"));
    case VideoCodec::H264: break;
  }
  // The variadic caps call needs terminated strings, which a string_view does not promise, so both
  // are copied first. The caps keep copies of their own, so these locals may go away on return.
  std::string profile(kH264StreamProfile.profile);
  std::string level(kH264StreamProfile.level);
  return CapsPtr(gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING, profile.c_str(), "level", G_TYPE_STRING,
                                     level.c_str(), nullptr));
}

namespace {

// Row order is the preference, since the first entry that builds wins. The last row is also what
// an explicit request gets when nothing builds, so no codec's list may become empty.
constexpr std::array kAv1{
    EncoderCandidate{"vaav1enc", VideoCodec::Av1, true},
    EncoderCandidate{"svtav1enc", VideoCodec::Av1, false},
    EncoderCandidate{"av1enc", VideoCodec::Av1, false},
};
constexpr std::array kH265{
    EncoderCandidate{"vah265enc", VideoCodec::H265, true},
    EncoderCandidate{"nvh265enc", VideoCodec::H265, true},
    EncoderCandidate{"x265enc", VideoCodec::H265, false},
};
constexpr std::array kH264{
    EncoderCandidate{"vah264enc", VideoCodec::H264, true},
    EncoderCandidate{"nvh264enc", VideoCodec::H264, true},
    EncoderCandidate{"x264enc", VideoCodec::H264, false},
};
// Hardware H.265 first, then hardware H.264; without hardware, x264 before x265 because it
// keeps up with a live frame rate on far less CPU.
constexpr std::array kAuto{
    EncoderCandidate{"vah265enc", VideoCodec::H265, true},
    EncoderCandidate{"nvh265enc", VideoCodec::H265, true},
    EncoderCandidate{"vah264enc", VideoCodec::H264, true},
    EncoderCandidate{"nvh264enc", VideoCodec::H264, true},
    EncoderCandidate{"x264enc", VideoCodec::H264, false},
    EncoderCandidate{"x265enc", VideoCodec::H265, false},
};

std::string joined_names(std::span<const EncoderCandidate> candidates) {
  std::string names;
  for (const auto& candidate : candidates) {
    if (!names.empty()) names += ", ";
    names += candidate.factory;
  }
  return names;
}

}  // namespace

std::span<const EncoderCandidate> encoder_candidates(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Av1: return kAv1;
    case VideoCodec::H265: return kH265;
    case VideoCodec::H264: return kH264;
  }
  return kH264;
}

std::span<const EncoderCandidate> auto_encoder_candidates() { return kAuto; }

bool factory_exists(std::string_view factory) {
  std::string name(factory);
  GstElementFactory* found = gst_element_factory_find(name.c_str());
  if (found == nullptr) return false;
  // The lookup hands over a reference. Only the existence of the factory matters here, so it is
  // dropped at once.
  gst_object_unref(found);
  return true;
}

bool encoder_probe_passes(std::string_view factory) {
  // The names come from the table only, so they are safe inside a description.
  std::string description = "videoconvert ! video/x-raw,width=1280,height=720 ! " + std::string(factory);
  GError* raw_error = nullptr;
  // TRUE gives the bin ghost pads for its unconnected ends, which are expected here. The parser
  // can report an error and still return a bin, for instance when two elements do not link, so a
  // non-null bin alone does not prove that the encoder fits.
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &raw_error);
  GErrorPtr error(raw_error);
  if (bin == nullptr) return false;
  // Take the floating reference and drop it at once; the bin never changes state.
  gst_object_unref(gst_object_ref_sink(bin));
  return !error;
}

Result<EncoderChoice> select_video_encoder(CodecRequest request, const EncoderProbes& probes) {
  if (request == CodecRequest::Auto) {
    for (const auto& candidate : kAuto) {
      // The row supplies the codec as well as the factory, because an automatic request leaves
      // both open.
      if (probes.encoder_builds(candidate.factory)) return EncoderChoice{candidate.codec, candidate.factory};
    }
    return fail("no compatible video encoder found; attempted " + joined_names(kAuto) +
                ". Update the graphics driver or install a GStreamer encoder plugin");
  }

  VideoCodec codec = request == CodecRequest::Av1    ? VideoCodec::Av1
                     : request == CodecRequest::H265 ? VideoCodec::H265
                                                     : VideoCodec::H264;
  // Checked before the encoders are tried: even a working AV1 encoder is no use without an element
  // to packetise its output. The other codecs skip this check.
  if (codec == VideoCodec::Av1 && !probes.factory_exists(payloader_factory(codec))) {
    return fail("AV1 is not available for streaming: this GStreamer has no AV1 RTP payloader (rtpav1pay)");
  }
  auto candidates = encoder_candidates(codec);
  for (const auto& candidate : candidates) {
    if (probes.encoder_builds(candidate.factory)) return EncoderChoice{codec, candidate.factory};
  }
  // Like any explicit request, this is not an error yet: the capture chain's element check
  // names the missing encoder together with anything else that is missing.
  return EncoderChoice{codec, candidates.back().factory};
}

}  // namespace tandor::engine
