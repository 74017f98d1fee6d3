#pragma once
// The chain that turns one window (or the whole display) into parsed, encoded video: an X image
// source, a leaky queue, conversion and optional scaling to the encoder's input, the encoder
// named "stream-encoder" and the codec's parser, built as one bin with one source pad.
//
// Callers: check_capture_elements, build_capture_description, parse_capture_bin,
// find_stream_encoder (missing: require_named_encoder), configure_video_encoder, then add the
// bin and link its source pad onward.

#include <gst/gst.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "engine/src/capture/capture_target.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/bitrate.hpp"

namespace tandor::engine::capture {

// Fails with `prefix` and the names of all factories that are not installed (in the order
// given, joined by ", "), then `suffix`. Nothing is created.
Status require_factories(std::span<const std::string_view> factories, std::string_view prefix,
                         std::string_view suffix = {});

// Fails with "missing GStreamer elements: ..." naming every factory that is not installed.
Status check_capture_elements(const CaptureSettings& settings);

// The bin description of the chain. Window 0 is the whole display; any other window must exist.
Result<std::string> build_capture_description(const CaptureSettings& settings);

// The description of a resolved source (the X part is done): the text above minus the lookup.
std::string capture_description_for(const CaptureSettings& settings, const CaptureSource& source);

// Parses `description` with its unlinked pads ghosted.
Result<GstPtr<GstElement>> parse_capture_bin(const std::string& description);

// The bin's child named "stream-encoder", or nothing.
GstPtr<GstElement> find_stream_encoder(GstElement* bin);

// Latency settings: a key frame every two seconds of frames, forced key units at most once a
// second, constant bitrate and low-latency tuning. Properties the encoder lacks are skipped.
void configure_video_encoder(GstElement* encoder, std::string_view encoder_name, bool not_av1, uint32_t fps);

// The capture description parsed into one bin, and its "stream-encoder" configured for the
// settings' codec and frame rate.
struct CaptureBin {
  GstPtr<GstElement> bin;
  GstPtr<GstElement> encoder;
};
Result<CaptureBin> build_capture_bin(const CaptureSettings& settings);

// The distance between key frames, on "gop-size" or else "key-int-max"; nothing when neither exists.
void set_gop_size(GstElement* encoder, int32_t frames);

}  // namespace tandor::engine::capture
