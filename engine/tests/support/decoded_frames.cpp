/*
 * Turns a recorded file or a live window into an RGB Frame and counts the sampled pixels that miss
 * a painted colour. first_frame decodes through a GStreamer pipeline, so gst_init must have run
 * before it; window_picture asks the X server directly. Both give an empty result when no picture
 * can be had. Their rows may differ in padding, so readers step by `stride`.
 */
#include "engine/tests/support/decoded_frames.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandor::engine::testing {

std::optional<Frame> first_frame(const std::string& path) {
  std::string description = "filesrc location=\"" + path +
                            "\" ! matroskademux ! decodebin ! videoconvert ! video/x-raw,format=RGB ! "
                            "appsink name=frames sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can set an error and still return a partly built pipeline, so both are
  // released.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return std::nullopt;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = nullptr;
  // Waits up to 10 seconds for the first frame; the sample stays null on a timeout or when the
  // stream ends without one.
  g_signal_emit_by_name(sink, "try-pull-sample", static_cast<GstClockTime>(10 * GST_SECOND), &sample);
  std::optional<Frame> frame;
  if (sample != nullptr) {
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    Frame f;
    gst_structure_get_int(caps, "width", &f.width);
    gst_structure_get_int(caps, "height", &f.height);
    // Rows are rounded up to 4 bytes: a width of 641 needs 1923 and takes 1924, while 640 fits
    // exactly at 1920.
    f.stride = (f.width * 3 + 3) / 4 * 4;  // GStreamer's default RGB row alignment
    GstMapInfo map{};
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      f.rgb.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      frame = std::move(f);
    }
    gst_sample_unref(sample);
  }
  // An element must be back in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return frame;
}

int off_colour_pixels(const Frame& frame, std::uint32_t painted) {
  int off = 0;
  const int wanted[3] = {static_cast<int>(painted >> 16), static_cast<int>((painted >> 8) & 0xff),
                         static_cast<int>(painted & 0xff)};
  for (int y = 0; y < frame.height; y += 16) {
    for (int x = 0; x < frame.width; x += 16) {
      const std::uint8_t* p = frame.rgb.data() + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        // A painted 220 accepts 208 to 232. The first channel outside its range counts the pixel,
        // and the break keeps it from being counted twice.
        if (std::abs(p[c] - wanted[c]) > 12) {
          ++off;
          break;
        }
      }
    }
  }
  return off;
}

// XGetImage needs a mapped window that lies fully on the screen; otherwise the X error goes to the
// process's error handler.
std::optional<Frame> window_picture(const std::string& display, std::uint64_t window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return std::nullopt;
  XWindowAttributes attributes{};
  std::optional<Frame> frame;
  if (XGetWindowAttributes(connection, window, &attributes) != 0 && attributes.width > 0 && attributes.height > 0) {
    XImage* image = XGetImage(connection, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      Frame f{.width = attributes.width, .height = attributes.height, .stride = attributes.width * 3, .rgb = {}};
      f.rgb.reserve(static_cast<std::size_t>(f.stride) * static_cast<std::size_t>(f.height));
      for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          // The shifts fit a visual with the masks 0xff0000, 0xff00 and 0xff: pixel 0x28a0dc gives
          // 40, 160, 220.
          f.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
          f.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
          f.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
      }
      XDestroyImage(image);
      frame = std::move(f);
    }
  }
  XCloseDisplay(connection);
  return frame;
}

}  // namespace tandor::engine::testing
