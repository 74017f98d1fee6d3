#pragma once
// The settings that keep the software encoders at a live frame rate: low-latency tuning and a
// fast speed preset. Their defaults look ahead and search long, and fall far behind real time.
// No key frames of the encoder's own choosing either: only the group of pictures and forced ones.

#include <gst/gst.h>

#include <string_view>

namespace tandor::engine {

// For x264enc and x265enc (named by their factory); other encoders are left as they are.
void apply_realtime_speed(GstElement* encoder, std::string_view factory);

}  // namespace tandor::engine
