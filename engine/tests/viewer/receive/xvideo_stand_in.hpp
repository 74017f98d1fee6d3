#pragma once
// In place of xvimagesink, which needs an X server with XVideo (Xvfb has none): an appsink that
// takes exactly what xvimagesink offers on a desktop server with textured video, tuned as the
// window's sink is, and keeps only the newest frame.

#include <gst/gst.h>

#include <string_view>

#include "engine/src/viewer/receive/video_receive_chain.hpp"

namespace tandor::engine::viewer::testing {

inline constexpr const char* kXvideoSinkCaps =
    "video/x-raw, format=(string){ BGRx, I420, YV12, NV12, YUY2, UYVY }, width=(int)[ 1, 8192 ], "
    "height=(int)[ 1, 8192 ], framerate=(fraction)[ 0/1, 2147483647/1 ]";

inline Result<ReceiveElement> make_xvideo_stand_in(std::string_view role) {
  return make_receive_element(role, {.label = "video-sink", .factory = "appsink", .settings = [](GstElement* e) {
                                       GstCaps* caps = gst_caps_from_string(kXvideoSinkCaps);
                                       g_object_set(e, "caps", caps, "drop", TRUE, "max-buffers", 1u, nullptr);
                                       gst_caps_unref(caps);
                                       tune_video_sink(e);
                                     }});
}

}  // namespace tandor::engine::viewer::testing
