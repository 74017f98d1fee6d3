#include "engine/src/media/encoder_speed.hpp"

#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine {
namespace {

// Fast enough for 1080p60 on a few cores; zerolatency already turns off look-ahead and B-frames.
constexpr std::string_view kX264SpeedPreset = "superfast";
// x265's default ("medium") cannot keep a live frame rate in software; "ultrafast" keeps 720p60
// on a few cores.
constexpr std::string_view kX265SpeedPreset = "ultrafast";
// x264's automatic count is one and a half threads a core, each taking a slice of every frame
// under zerolatency; on many cores their hand-offs cost more than the slices save (a 1920x1080
// frame took 11 ms with the automatic count on 15 cores, under 5 ms with four).
constexpr guint kX264Threads = 4;

}  // namespace

void apply_realtime_speed(GstElement* encoder, std::string_view factory) {
  GObject* object = G_OBJECT(encoder);
  if (factory == "x264enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX264SpeedPreset);
    g_object_set(object, "threads", kX264Threads, nullptr);
  } else if (factory == "x265enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX265SpeedPreset);
  }
}

}  // namespace tandor::engine
