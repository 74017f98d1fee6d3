/*
 * Checks the hand-over from the connection surface to the video, from its weights and byte
 * blending up to the finished composition. `compose_surface_handover` takes a fade position from 0
 * to 1 and the controls composition, and puts its own layers beneath the controls' rectangles. The
 * rendered surface and its blend stay in the state's cache between calls, so the tests call it
 * repeatedly on one state to see what is reused.
 */
#include "engine/src/overlay/composition/surface_handover.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/overlay/composition/compose_overlay.hpp"

namespace tandor::engine::overlay {
namespace {

const Clock::MonotonicTime kT0{std::chrono::hours(3)};

TEST(SurfaceHandover, WeightsOverTheFade) {
  struct Case {
    float t, opacity, surface, morph;
  };
  const Case cases[] = {
      {0, 1, 1, 0},
      {0.2f, 1, 1, 0.985f},
      {0.65f, 0.5f, 0.33f, 1},
      {1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const HandoverWeights w = handover_weights(c.t);
    EXPECT_NEAR(w.opacity, c.opacity, 0.005f) << c.t;
    EXPECT_NEAR(w.surface, c.surface, 0.005f) << c.t;
    EXPECT_NEAR(w.morph, c.morph, 0.005f) << c.t;
  }
  // Weights are in 256ths, clamped at both ends: 1.2 gives 256 and -1 gives 0. Nearby inputs can
  // share a step, as 0.501 x 256 = 128.3 also lands on 128, which lets a blend be reused.
  EXPECT_EQ(blend_weight(1.2f), 256);
  EXPECT_EQ(blend_weight(1.0f), 256);
  EXPECT_EQ(blend_weight(0.5f), 128);
  EXPECT_EQ(blend_weight(0.501f), 128);
  EXPECT_EQ(blend_weight(-1), 0);
}

TEST(SurfaceHandover, BlendWeighsBytesAndStopsAtTheShorterInput) {
  std::optional<Pixmap> a = Pixmap::create(2, 1);
  std::optional<Pixmap> b = Pixmap::create(1, 1);
  a->fill({1, 1, 1, 1});
  b->fill({0, 0, 1, 1});
  std::optional<Pixmap> out = blend_rgba_frames(*a, *b, 128, 128);
  ASSERT_TRUE(out);
  // Red is 255 x 128 / 256 = 127.5, cut to 127, while blue gets a half from each input and stays
  // 255. The second pixel has no partner in `b` and is left empty.
  EXPECT_EQ(out->rgba_at(0, 0), (std::array<std::uint8_t, 4>{127, 127, 255, 255}));
  EXPECT_EQ(out->rgba_at(1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  std::optional<Pixmap> first_only = blend_rgba_frames(*a, *b, 256, 0);
  EXPECT_EQ(first_only->rgba_at(0, 0), a->rgba_at(0, 0));
}

// An overlay state with a frame size (`fw`, `fh`) and a window size (`ww`, `wh`), which differ
// when the video is letterboxed.
struct Handover {
  OverlayState state{false, 0, true, nullptr, kT0};
  Handover(std::uint32_t fw, std::uint32_t fh, std::uint32_t ww, std::uint32_t wh) {
    state.frame_width = fw;
    state.frame_height = fh;
    state.window_width = ww;
    state.window_height = wh;
  }
};

TEST(SurfaceHandover, LayersSitUnderTheControlsAndMapWindowPixelsOntoTheFrame) {
  // A 16:9 frame in a 16:10 window leaves 1200 - 1080 = 120 pixels, 60 each above and below.
  Handover h(1920, 1080, 1920, 1200);
  CompositionPtr controls = compose_overlay(h.state, kT0);
  ASSERT_TRUE(controls);
  CompositionPtr layered = compose_surface_handover(h.state, 0.2f, controls.get());
  ASSERT_TRUE(layered);
  const guint n = gst_video_overlay_composition_n_rectangles(controls.get());
  ASSERT_EQ(gst_video_overlay_composition_n_rectangles(layered.get()), n + 3);
  gint x = 0;
  gint y = 0;
  guint w = 0;
  guint hgt = 0;
  // The composition lends out its rectangles without a new reference, so they are not released
  // here and `layered` has to outlive their use.
  gst_video_overlay_rectangle_get_render_rectangle(gst_video_overlay_composition_get_rectangle(layered.get(), 0), &x, &y,
                                                   &w, &hgt);
  EXPECT_EQ(w, 1920u);  // the backdrop covers the frame
  EXPECT_EQ(hgt, 1080u);
  // The surface region's top: window y = floor(600 - 120 x S) with S = min(4, 4, 4.44) = 4... clamped at 0,
  // then 60 pixels of letterbox come off.
  gst_video_overlay_rectangle_get_render_rectangle(gst_video_overlay_composition_get_rectangle(layered.get(), 2), &x, &y,
                                                   &w, &hgt);
  const ConnectionSurfaceLayout layout = handover_layout(1920, 1200, 1);
  // At a scale of 4 the region starts at 600 - 480 = 120 in the window, which is 60 on the frame.
  const float top = std::max(std::floor(600 - 120 * layout.scale), 0.0f);
  EXPECT_EQ(y, static_cast<gint>(std::round(top - 60)));
  // Comparing pointers shows that the controls' own rectangles are carried over, above the three
  // layers, and not rendered again.
  EXPECT_EQ(gst_video_overlay_composition_get_rectangle(layered.get(), 3),
            gst_video_overlay_composition_get_rectangle(controls.get(), 0));
  // Past the fade's end the surface is gone: backdrop and glow only.
  CompositionPtr late = compose_surface_handover(h.state, 1.0f, controls.get());
  EXPECT_EQ(gst_video_overlay_composition_n_rectangles(late.get()), n + 2);
}

TEST(SurfaceHandover, StartsFromTheWindowsLastLookAndReusesItsBlend) {
  Handover h(1280, 720, 0, 0);
  h.state.surface_progress = 0.7f;
  CompositionPtr controls = compose_overlay(h.state, kT0);
  CompositionPtr at_zero = compose_surface_handover(h.state, 0, controls.get());
  ASSERT_TRUE(h.state.surface_cache);
  SurfaceCache& cache = *h.state.surface_cache;
  // At position 0 the blend is entirely the look at the window's last progress, with nothing of
  // the connected look yet.
  EXPECT_EQ(cache.weight_start, 256);
  EXPECT_EQ(cache.weight_connected, 0);
  // A bare pointer for comparison only; the cache owns the rectangle.
  GstVideoOverlayRectangle* blend = cache.blend_rectangle.get();
  // Early enough in the morph that both weights quantise as before.
  CompositionPtr again = compose_surface_handover(h.state, 0.0003f, controls.get());
  // The same rectangle means no new blend was made for the tiny step.
  EXPECT_EQ(h.state.surface_cache->blend_rectangle.get(), blend);
  // A window size change renders the surface afresh.
  h.state.window_width = 640;
  h.state.window_height = 360;
  compose_surface_handover(h.state, 0.001f, controls.get());
  EXPECT_EQ(h.state.surface_cache->key_window_width, 640u);
  // No frame size: the controls alone.
  Handover none(0, 0, 0, 0);
  // The very composition passed in comes back, not a copy.
  EXPECT_EQ(compose_surface_handover(none.state, 0.5f, controls.get()).get(), controls.get());
}

}  // namespace
}  // namespace tandor::engine::overlay
