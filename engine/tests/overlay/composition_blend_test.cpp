// The blend of a composition into the frame the sink shows: it must paint what GStreamer's own
// blend paints, in every byte order and Y'CbCr layout the fast paths take (the samples of the
// frame's own matrix and range), and put layers drawn at their on-screen size onto a scaled-up
// frame pixel for pixel.

#include "engine/src/overlay/composition/composition_blend.hpp"
#include "engine/src/overlay/composition/yuv_blend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace tandor::engine::overlay {
namespace {

// A pixmap painted pixel by pixel with premultiplied (r, g, b, a).
Pixmap painted(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& at) {
  Pixmap p = *Pixmap::create(w, h);
  std::uint8_t* bytes = p.bytes();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [r, g, b, a] = at(x, y);
      std::uint8_t* px = bytes + (y * w + x) * 4;
      px[0] = b;
      px[1] = g;
      px[2] = r;
      px[3] = a;
    }
  }
  p.changed();
  return p;
}

std::array<std::uint8_t, 4> premultiplied(int r, int g, int b, int a) {
  return {static_cast<std::uint8_t>(r * a / 255), static_cast<std::uint8_t>(g * a / 255),
          static_cast<std::uint8_t>(b * a / 255), static_cast<std::uint8_t>(a)};
}

// Byte positions of blue, green and red in a four-byte format; the fourth byte is the remaining one.
struct Positions {
  int blue = 0;
  int green = 1;
  int red = 2;
};

struct Frame {
  GstVideoInfo info{};
  GstBuffer* buffer = nullptr;
  GstVideoFrame frame{};
  // A picture with some structure under the layers, the same in every byte order.
  Frame(GstVideoFormat format, int w, int h, Positions at = {}) {
    gst_video_info_set_format(&info, format, w, h);
    buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_READWRITE);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = pixel(x, y);
        p[at.blue] = static_cast<std::uint8_t>(40 + (x * 3) % 160);
        p[at.green] = static_cast<std::uint8_t>(200 - (y * 5) % 150);
        p[at.red] = static_cast<std::uint8_t>((x + y) % 256);
        p[6 - at.blue - at.green - at.red] = 255;
      }
    }
  }
  ~Frame() {
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(buffer);
  }
  std::uint8_t* pixel(int x, int y) const {
    return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) + x * 4;
  }
};

// The largest difference of any colour byte between the two frames (alpha and padding left out).
int largest_difference(const Frame& a, const Frame& b, int w, int h) {
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
    }
  }
  return worst;
}

CompositionPtr one_layer(Pixmap pixmap, float x, float y, float w, float h, float global = 1.0f) {
  RectanglePtr r = pixmap_to_overlay_rectangle(std::move(pixmap), x, y, w, h);
  gst_video_overlay_rectangle_set_global_alpha(r.get(), global);
  return composition_of({r.get()});
}

// The same layer with straight alpha: GStreamer stretches premultiplied pixels as if they were
// straight, so a stretched picture is compared with this one.
CompositionPtr straight_layer(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> colour,
                              const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& alpha, gint x, gint y, guint rw,
                              guint rh) {
  GstBuffer* pixels = gst_buffer_new_allocate(nullptr, w * h * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(pixels, &map, GST_MAP_WRITE);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    map.data[i * 4] = colour[2];
    map.data[i * 4 + 1] = colour[1];
    map.data[i * 4 + 2] = colour[0];
    map.data[i * 4 + 3] = alpha(i % w, i / w);
  }
  gst_buffer_unmap(pixels, &map);
  gst_buffer_add_video_meta(pixels, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, w, h);
  RectanglePtr r(gst_video_overlay_rectangle_new_raw(pixels, x, y, rw, rh, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE));
  gst_buffer_unref(pixels);
  return composition_of({r.get()});
}

TEST(CompositionBlend, PaintsWhatGStreamersBlendPaints) {
  struct Case {
    std::string name;
    std::function<CompositionPtr()> make;
  };
  const Case cases[] = {
      {"a tile at its own size",
       [] {
         return one_layer(painted(20, 12, [](std::uint32_t x, std::uint32_t y) { return premultiplied(250, 240, 230, (x * 13 + y * 20) % 256); }),
                          7, 5, 20, 12);
       }},
      {"a shade strip stretched downwards",
       [] {
         return one_layer(painted(2, 64, [](std::uint32_t, std::uint32_t y) { return premultiplied(8, 7, 6, 200 - y * 3); }), 0, 0, 64,
                          30);
       }},
      {"a side strip stretched across",
       [] {
         return one_layer(painted(64, 2, [](std::uint32_t x, std::uint32_t) { return premultiplied(8, 7, 6, x * 3); }), 40, 0, 24, 48);
       }},
      {"the hand-over's backdrop over the whole frame",
       [] { return one_layer(painted(2, 2, [](std::uint32_t, std::uint32_t) { return premultiplied(7, 7, 8, 128); }), 0, 0, 64, 48); }},
      {"a picture scaled up",
       [] {
         return straight_layer(8, 8, {255, 90, 31}, [](std::uint32_t x, std::uint32_t y) { return 20 + 25 * ((x + y) % 8); }, 10, 10,
                               32, 32);
       }},
      {"a layer weighed by its global alpha",
       [] {
         return one_layer(painted(16, 16, [](std::uint32_t, std::uint32_t) { return premultiplied(255, 200, 100, 255); }), 30, 20, 16, 16,
                          0.4f);
       }},
  };
  for (const Case& c : cases) {
    CompositionPtr composition = c.make();
    Frame ours(GST_VIDEO_FORMAT_BGRx, 64, 48);
    Frame theirs(GST_VIDEO_FORMAT_BGRx, 64, 48);
    BlendCache cache;
    blend_composition_into_frame(ours.frame, composition.get(), 64, 48, cache);
    gst_video_overlay_composition_blend(composition.get(), &theirs.frame);
    EXPECT_LE(largest_difference(ours, theirs, 64, 48), 3) << c.name;

  }
}

TEST(CompositionBlend, EveryByteOrderGetsTheSamePicture) {
  CompositionPtr composition =
      one_layer(painted(20, 12, [](std::uint32_t x, std::uint32_t y) { return premultiplied(250, 120, 30, (x * 13 + y * 20) % 256); }), 7, 5,
                20, 12);
  Frame reference(GST_VIDEO_FORMAT_BGRx, 40, 24);
  BlendCache cache;
  blend_composition_into_frame(reference.frame, composition.get(), 40, 24, cache);
  struct Order {
    GstVideoFormat format;
    Positions at;
  };
  for (const Order& order : {Order{GST_VIDEO_FORMAT_RGBx, {2, 1, 0}}, Order{GST_VIDEO_FORMAT_xRGB, {3, 2, 1}},
                             Order{GST_VIDEO_FORMAT_ABGR, {1, 2, 3}}, Order{GST_VIDEO_FORMAT_BGRA, {0, 1, 2}}}) {
    Frame frame(order.format, 40, 24, order.at);
    blend_composition_into_frame(frame.frame, composition.get(), 40, 24, cache);
    int worst = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 40; ++x) {
        const std::uint8_t* got = frame.pixel(x, y);
        const std::uint8_t* want = reference.pixel(x, y);
        worst = std::max({worst, std::abs(got[order.at.blue] - want[0]), std::abs(got[order.at.green] - want[1]),
                          std::abs(got[order.at.red] - want[2])});
      }
    }
    EXPECT_EQ(worst, 0) << gst_video_format_to_string(order.format);
  }
}

TEST(CompositionBlend, ALayerDrawnAtItsOnScreenSizeLandsPixelForPixelOnAScaledFrame) {
  // A 360 x 300 frame shown at 900 x 750: the layer covers 20 x 20 frame pixels, drawn 50 x 50.
  const Pixmap tile = painted(50, 50, [](std::uint32_t x, std::uint32_t y) {
    return (x / 5 + y / 5) % 2 ? premultiplied(255, 255, 255, 255) : premultiplied(0, 0, 0, 255);
  });
  std::vector<std::uint8_t> expected(tile.bytes(), tile.bytes() + 50 * 50 * 4);
  Pixmap copy = *Pixmap::create(50, 50);
  std::copy(expected.begin(), expected.end(), copy.bytes());
  copy.changed();
  CompositionPtr composition = one_layer(std::move(copy), 10, 20, 20, 20);
  Frame frame(GST_VIDEO_FORMAT_BGRx, 900, 750);
  BlendCache cache;
  blend_composition_into_frame(frame.frame, composition.get(), 360, 300, cache);
  int different = 0;
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) {
      const std::uint8_t* want = expected.data() + (y * 50 + x) * 4;
      const std::uint8_t* got = frame.pixel(25 + x, 50 + y);
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++different;
    }
  }
  EXPECT_EQ(different, 0);
  EXPECT_EQ(cache.size(), 0u);  // nothing was scaled
}

TEST(CompositionBlend, FramesAreLetterboxedIntoTheTarget) {
  struct Case {
    float fw, fh;
    std::int32_t tw, th;
    float scale, ox, oy;
  };
  for (const Case& c : {Case{1920, 1080, 1920, 1200, 1, 0, 60}, Case{360, 300, 900, 750, 2.5f, 0, 0},
                        Case{640, 480, 1280, 720, 1.5f, 160, 0}, Case{0, 480, 1280, 720, 1, 0, 0}}) {
    const FrameMapping m = map_frame_onto(c.fw, c.fh, c.tw, c.th);
    EXPECT_FLOAT_EQ(m.scale, c.scale) << c.fw << "x" << c.fh;
    EXPECT_FLOAT_EQ(m.offset_x, c.ox) << c.fw << "x" << c.fh;
    EXPECT_FLOAT_EQ(m.offset_y, c.oy) << c.fw << "x" << c.fh;
  }
}

TEST(CompositionBlend, KeepsScaledLayersOnlyWhileTheyAreUsed) {
  auto glow = [] {
    return one_layer(painted(8, 8, [](std::uint32_t x, std::uint32_t y) { return premultiplied(255, 90, 31, 10 * (x + y)); }), 0, 0, 32, 32);
  };
  CompositionPtr first = glow();
  CompositionPtr second = glow();
  Frame frame(GST_VIDEO_FORMAT_BGRx, 64, 48);
  BlendCache cache;
  blend_composition_into_frame(frame.frame, first.get(), 64, 48, cache);
  blend_composition_into_frame(frame.frame, first.get(), 64, 48, cache);
  EXPECT_EQ(cache.size(), 1u);
  blend_composition_into_frame(frame.frame, second.get(), 64, 48, cache);
  EXPECT_EQ(cache.size(), 1u);  // the first layer's copy went with it
}

// A Y'CbCr frame holding the same smooth picture in every layout: component c's sample (x, y)
// is picture(c, x, y) in sample coordinates of a 4:2:0 or 4:2:2 grid.
struct YuvFrame {
  GstVideoInfo info{};
  GstBuffer* buffer = nullptr;
  GstVideoFrame frame{};
  YuvFrame(GstVideoFormat format, int w, int h, const char* colorimetry = nullptr) {
    gst_video_info_set_format(&info, format, w, h);
    if (colorimetry) gst_video_colorimetry_from_string(&info.colorimetry, colorimetry);
    buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_READWRITE);
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < height(c); ++y) {
        for (int x = 0; x < width(c); ++x) *sample(c, x, y) = picture(c, x, y);
      }
    }
  }
  ~YuvFrame() {
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(buffer);
  }
  static std::uint8_t picture(int c, int x, int y) {
    if (c == 0) return static_cast<std::uint8_t>(30 + (x * 3 + y * 2) % 180);
    return static_cast<std::uint8_t>(c == 1 ? 90 + (x + y) % 60 : 170 - (2 * x + y) % 50);
  }
  int width(int c) const { return GST_VIDEO_FRAME_COMP_WIDTH(&frame, c); }
  int height(int c) const { return GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); }
  std::uint8_t* sample(int c, int x, int y) const {
    return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c)) + y * GST_VIDEO_FRAME_COMP_STRIDE(&frame, c) +
           x * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
  }
};

// The largest difference of component c's samples between two frames of the same grid.
int largest_difference(const YuvFrame& a, const YuvFrame& b, int c) {
  int worst = 0;
  for (int y = 0; y < a.height(c); ++y) {
    for (int x = 0; x < a.width(c); ++x) worst = std::max(worst, std::abs(*a.sample(c, x, y) - *b.sample(c, x, y)));
  }
  return worst;
}

constexpr GstVideoFormat kYuvFormats[] = {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12,
                                          GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY};

// Smooth layers, at even places and sizes or (with `odd` 1) at odd ones, where chroma samples are
// shared between the layer and the picture. The strips are dark, as the shade is: GStreamer
// stretches premultiplied pixels as if they were straight, which only dark ones survive.
std::vector<std::pair<std::string, CompositionPtr>> yuv_cases(int odd) {
  const auto o = static_cast<float>(odd);
  std::vector<std::pair<std::string, CompositionPtr>> cases;
  cases.emplace_back("a tile at its own size",
                     one_layer(painted(20 + odd, 12 + odd, [](std::uint32_t x, std::uint32_t y) { return premultiplied(250, 120, 30, 60 + x * 6 + y * 3); }),
                               6 + o, 4 + o, 20 + o, 12 + o));
  cases.emplace_back("a shade strip stretched downwards",
                     one_layer(painted(2, 64, [](std::uint32_t, std::uint32_t y) { return premultiplied(8, 7, 6, 200 - y * 3); }), 0, 0, 64, 30 + o));
  cases.emplace_back("a side strip stretched across",
                     one_layer(painted(64, 2, [](std::uint32_t x, std::uint32_t) { return premultiplied(8, 7, 6, x * 3); }), 40 + o, 0, 24 - o, 48));
  cases.emplace_back("a picture scaled up",
                     straight_layer(8, 8, {255, 90, 31}, [](std::uint32_t x, std::uint32_t y) { return 20 + 10 * ((x + y) % 8); }, 10 + odd, 8 + odd,
                                    32, 32 - static_cast<guint>(odd)));
  cases.emplace_back("a layer weighed by its global alpha",
                     one_layer(painted(16, 16, [](std::uint32_t, std::uint32_t) { return premultiplied(60, 200, 250, 255); }), 30 + o, 20 + o, 16, 16,
                               0.4f));
  return cases;
}

TEST(CompositionBlend, YuvFramesGetWhatGStreamersBlendPaints) {
  for (GstVideoFormat format : kYuvFormats) {
    for (const auto& [name, composition] : yuv_cases(0)) {
      // GStreamer turns the layers into BT.709 samples whatever the frame says.
      YuvFrame ours(format, 64, 48, "bt709");
      YuvFrame theirs(format, 64, 48, "bt709");
      BlendCache cache;
      blend_composition_into_frame(ours.frame, composition.get(), 64, 48, cache);
      gst_video_overlay_composition_blend(composition.get(), &theirs.frame);
      const std::string what = std::string(gst_video_format_to_string(format)) + ", " + name;
      EXPECT_LE(largest_difference(ours, theirs, 0), 3) << what;
      // GStreamer takes each chroma sample from one pixel of its block; ours weighs the block.
      EXPECT_LE(largest_difference(ours, theirs, 1), 6) << what;
      EXPECT_LE(largest_difference(ours, theirs, 2), 6) << what;
      // The next frame takes the samples kept from this one, and gets the same picture.
      YuvFrame again(format, 64, 48, "bt709");
      blend_composition_into_frame(again.frame, composition.get(), 64, 48, cache);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(largest_difference(again, ours, c), 0) << what;
    }
  }
}

TEST(CompositionBlend, EveryYuvLayoutGetsTheSameSamples) {
  for (const auto& [name, composition] : yuv_cases(1)) {
    BlendCache cache;
    YuvFrame planar(GST_VIDEO_FORMAT_I420, 64, 48);
    YuvFrame packed(GST_VIDEO_FORMAT_YUY2, 64, 48);
    blend_composition_into_frame(planar.frame, composition.get(), 64, 48, cache);
    blend_composition_into_frame(packed.frame, composition.get(), 64, 48, cache);
    for (GstVideoFormat format : kYuvFormats) {
      YuvFrame frame(format, 64, 48);
      blend_composition_into_frame(frame.frame, composition.get(), 64, 48, cache);
      const YuvFrame& same_grid = GST_VIDEO_FORMAT_INFO_H_SUB(frame.info.finfo, 1) ? planar : packed;
      const std::string what = std::string(gst_video_format_to_string(format)) + ", " + name;
      EXPECT_EQ(largest_difference(frame, planar, 0), 0) << what;  // luma never depends on the layout
      EXPECT_EQ(largest_difference(frame, same_grid, 1), 0) << what;
      EXPECT_EQ(largest_difference(frame, same_grid, 2), 0) << what;
    }
  }
}

TEST(CompositionBlend, YuvSamplesFollowTheFramesMatrixAndRange) {
  struct Case {
    const char* colorimetry;
    std::array<std::uint8_t, 3> rgb;
    std::array<int, 3> yuv;
  };
  const Case cases[] = {
      {"bt601", {255, 255, 255}, {235, 128, 128}}, {"bt601", {255, 0, 0}, {81, 90, 240}},
      {"bt709", {255, 0, 0}, {63, 102, 240}},      {"bt709", {0, 0, 255}, {32, 240, 118}},
      {"1:4:0:0", {255, 0, 0}, {76, 85, 255}},  // full-range BT.601, as JPEG has it
  };
  for (const Case& c : cases) {
    CompositionPtr opaque = one_layer(
        painted(2, 2, [&](std::uint32_t, std::uint32_t) { return premultiplied(c.rgb[0], c.rgb[1], c.rgb[2], 255); }), 0, 0, 16, 16);
    for (GstVideoFormat format : {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_UYVY}) {
      YuvFrame frame(format, 16, 16, c.colorimetry);
      BlendCache cache;
      blend_composition_into_frame(frame.frame, opaque.get(), 16, 16, cache);
      for (int comp = 0; comp < 3; ++comp) {
        EXPECT_NEAR(*frame.sample(comp, 3, 3), c.yuv[static_cast<std::size_t>(comp)], 1)
            << c.colorimetry << " component " << comp << " in " << gst_video_format_to_string(format);
      }
    }
  }
}

}  // namespace
}  // namespace tandor::engine::overlay
