#include "engine/src/media/encoder_speed.hpp"

#include <string>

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

// Scene-cut detection takes a moving game for a string of new scenes and makes a key frame every
// dozen frames or so, each several delta frames' worth of bytes, and every one of them restarts
// the encoder's wait before it honours a forced key frame. Key frames come from the group of
// pictures and the viewers' requests alone.
constexpr std::string_view kNoSceneCuts = "scenecut=0";

void add_options(GObject* encoder, std::string_view options) {
  if (!has_property(encoder, "option-string")) return;
  gchar* current = nullptr;
  g_object_get(encoder, "option-string", &current, nullptr);
  std::string joined = current != nullptr ? current : "";
  g_free(current);
  if (!joined.empty()) joined += ':';
  joined += options;
  g_object_set(encoder, "option-string", joined.c_str(), nullptr);
}

}  // namespace

void apply_realtime_speed(GstElement* encoder, std::string_view factory) {
  GObject* object = G_OBJECT(encoder);
  if (factory == "x264enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX264SpeedPreset);
    g_object_set(object, "threads", kX264Threads, nullptr);
    add_options(object, kNoSceneCuts);
  } else if (factory == "x265enc") {
    set_choice(object, "tune", "zerolatency");
    set_choice(object, "speed-preset", kX265SpeedPreset);
    add_options(object, kNoSceneCuts);
  }
}

}  // namespace tandor::engine
