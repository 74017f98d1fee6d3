#include "engine/src/media/encoder_speed.hpp"

#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine {
namespace {

// Fast enough for 1080p60 on a few cores; zerolatency already turns off look-ahead and B-frames.
constexpr std::string_view kX264SpeedPreset = "superfast";
// x265's default ("medium") cannot keep a live frame rate in software; "ultrafast" keeps 720p60
// on a few cores.
constexpr std::string_view kX265SpeedPreset = "ultrafast";

}  // namespace

void apply_realtime_speed(GstElement* encoder, std::string_view factory) {
  GObject* object = G_OBJECT(encoder);
  if (factory == "x264enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX264SpeedPreset);
  } else if (factory == "x265enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX265SpeedPreset);
  }
}

}  // namespace tandor::engine
