/*
 * Checks how the overlay's state becomes a GStreamer composition and a list of clickable areas.
 * The composition tests fill an OverlayState, call compose_overlay with a time of their own
 * choosing, and read back the rectangles, the outcome and the controls left in the state. That
 * state also carries what the next call may reuse, so the order of calls within a test matters.
 * The remaining tests call the building blocks directly: layout units, the frame key, the status
 * pill, the watcher chip, the edge shade and the conversion of pixmaps to rectangles.
 */
#include "engine/src/overlay/composition/compose_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/overlay/composition/composition_layout.hpp"
#include "engine/src/overlay/composition/edge_shade.hpp"
#include "engine/src/overlay/composition/status_pill.hpp"
#include "engine/src/overlay/composition/watcher_panel.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

// Times in these tests are offsets from this fixed instant, so fades and the pulse depend on the
// numbers given and not on the machine's clock.
const Clock::MonotonicTime kT0{std::chrono::hours(2)};

struct Fixture {
  // Must be declared before `state`: members are initialised in declaration order, and `state`
  // takes this pointer. Sharing it lets a test change the connection stage from outside.
  std::shared_ptr<ConnectionStageState> stage = std::make_shared<ConnectionStageState>();
  OverlayState state{false, 0, true, stage, kT0};

  Fixture(std::uint32_t w, std::uint32_t h) {
    state.frame_width = w;
    state.frame_height = h;
    advance_overlay_clock(state, kT0);
  }
  // Null when the last composition listed no such control, which is how tests check for absence.
  // The pointer leads into state.controls, so take it anew after each compose_overlay.
  const ControlRect* control(ControlKind kind) const {
    for (const ControlRect& r : state.controls) {
      if (r.kind == kind) return &r;
    }
    return nullptr;
  }
};

TEST(OverlayLayoutUnits, FollowTheWindowAndTheScale) {
  struct Case {
    std::uint32_t fw, fh, ww, wh;
    float scale;
    float unit, render;
  };
  // `unit` is frame pixels per layout unit, `render` the pixels drawn for it on screen. With a
  // window, unit = render / z, where z is the smaller of the window-to-frame ratios: for 300x169
  // that is 0.833 / (300 / 1920) = 5.33, and for 100x56 the height decides, with 56 / 1080.
  const Case cases[] = {
      {1920, 1080, 0, 0, 1, 1.22f, 1.22f},           // no window: 1.22 per unit
      {1280, 720, 0, 0, 1, 1.22f, 1.22f},
      {3840, 2160, 0, 0, 1, 2.44f, 1.22f},            // frames above 1080 lines scale u
      {1920, 1080, 640, 360, 1, 3.66f, 1.22f},        // z = 1/3, fit clamped to 1
      {1920, 1080, 300, 169, 1, 5.33f, 0.833f},       // fit 0.683
      {1920, 1080, 100, 56, 1, 1.22f * 0.62f * 1080 / 56, 1.22f * 0.62f},  // fit stays at 0.62
      {1920, 1080, 0, 0, 0, 1.22f, 1.22f},            // a scale of 0 counts as 1
  };
  for (const Case& c : cases) {
    const LayoutUnits units = composition_units(c.fw, c.fh, c.ww, c.wh, c.scale);
    EXPECT_NEAR(units.unit, c.unit, 0.01f) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
    EXPECT_NEAR(units.render, c.render, 0.001f) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
  }
}

TEST(OverlayComposition, ControlGeometryAt720pAnd1080p) {
  struct Expect {
    ControlKind kind;
    float x, y, w, h;  // in layout units, from the frame's left/top (negative: from its right/bottom)
  };
  // The order counts too, since entry i is compared with controls[i]. The volume zone starts at
  // 58, where the speaker's 18 + 40 ends.
  const Expect expected[] = {
      {ControlKind::StatusPill, 18, 24, -1, 28},  // width depends on the text
      {ControlKind::Close, -58, 18, 40, 40},
      {ControlKind::Speaker, 18, -58, 40, 40},
      {ControlKind::VolumeZone, 58, -58, 36, 40},
      {ControlKind::Pin, -106, -58, 40, 40},
      {ControlKind::FullScreen, -58, -58, 40, 40},
  };
  // Both sizes share the factor 1.22, as only frames above 1080 lines enlarge it. The close button
  // at 1280 wide thus starts at 1280 - 58 x 1.22 = 1209.24.
  for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
    Fixture f(w, h);
    ASSERT_TRUE(compose_overlay(f.state, kT0 + 1s));
    const float u = 1.22f;
    // Has to stop the test on a mismatch, because the loop indexes the list by the table's length.
    ASSERT_EQ(f.state.controls.size(), 6u) << w;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      const Expect& e = expected[i];
      const ControlRect& r = f.state.controls[i];
      EXPECT_EQ(r.kind, e.kind) << w << " #" << i;
      EXPECT_NEAR(r.x, e.x < 0 ? static_cast<float>(w) + e.x * u : e.x * u, 0.01f) << w << " #" << i;
      EXPECT_NEAR(r.y, e.y < 0 ? static_cast<float>(h) + e.y * u : e.y * u, 0.01f) << w << " #" << i;
      // The pill's -1 marks a width that is not checked.
      if (e.w > 0) {
        EXPECT_NEAR(r.width, e.w * u, 0.01f) << w << " #" << i;
      }
      EXPECT_NEAR(r.height, e.h * u, 0.01f) << w << " #" << i;
    }
  }
}

TEST(OverlayComposition, ReusesUnchangedPicturesAndRedrawsOnlyThePillForThePulse) {
  Fixture f(1920, 1080);
  ComposeOutcome outcome{};
  const auto first = compose_overlay(f.state, kT0 + 1s, &outcome);
  ASSERT_TRUE(first);
  EXPECT_EQ(outcome, ComposeOutcome::Full);
  const guint layers = gst_video_overlay_composition_n_rectangles(first.get());
  EXPECT_EQ(layers, 4u + 5u);  // four shade strips, pill, close, volume, pin, full screen
  // Same state and same time, so the very same composition comes back, not an equal copy.
  const auto same = compose_overlay(f.state, kT0 + 1s, &outcome);
  EXPECT_EQ(outcome, ComposeOutcome::Reused);
  EXPECT_EQ(same.get(), first.get());
  // 1/40 of the 1.6 s pulse later: only the pill's rectangle is new.
  const auto pulsed = compose_overlay(f.state, kT0 + 1s + 41ms, &outcome);
  EXPECT_EQ(outcome, ComposeOutcome::PillOnly);
  ASSERT_EQ(gst_video_overlay_composition_n_rectangles(pulsed.get()), layers);
  // Rectangles are compared by address. `first` is still held, so equal addresses mean a reused
  // object and not recycled memory. Index 4 is the pill, right after the four shade strips at 0 to
  // 3.
  for (guint i = 0; i < layers; ++i) {
    const bool same_rect = gst_video_overlay_composition_get_rectangle(pulsed.get(), i) ==
                           gst_video_overlay_composition_get_rectangle(first.get(), i);
    EXPECT_EQ(same_rect, i != 4) << i;
  }
  // A change that shows (muting) composes in full.
  f.state.muted = true;
  // The time is that of the previous call, which leaves muting as the only possible cause of the
  // full composition.
  compose_overlay(f.state, kT0 + 1s + 41ms, &outcome);
  EXPECT_EQ(outcome, ComposeOutcome::Full);
}

TEST(OverlayComposition, HiddenControlsLeaveThePillAndKeepTheOldButtonsClickable) {
  Fixture f(1280, 720);
  compose_overlay(f.state, kT0 + 1s);
  // Counted while the controls are showing, to compare with the list after they have faded.
  const std::size_t shown = f.state.controls.size();
  // 3.5 s hold plus the 0.6 s fade-out: fully hidden.
  const auto hidden = compose_overlay(f.state, kT0 + 5s);
  ASSERT_TRUE(hidden);
  // The one rectangle left is the pill, although the list of controls keeps its full length.
  EXPECT_EQ(gst_video_overlay_composition_n_rectangles(hidden.get()), 1u);
  EXPECT_EQ(f.state.controls.size(), shown);
  EXPECT_EQ(f.state.controls.front().kind, ControlKind::StatusPill);
  // The shade's pictures are let go once the controls are hidden, not kept for the next showing.
  EXPECT_FALSE(f.state.shade_cache);
}

// A state without a frame size still yields a valid composition, but no clickable areas.
TEST(OverlayComposition, NoFrameSizeGivesOneTransparentPixel) {
  Fixture f(0, 0);
  const auto c = compose_overlay(f.state, kT0);
  ASSERT_TRUE(c);
  EXPECT_EQ(gst_video_overlay_composition_n_rectangles(c.get()), 1u);
  EXPECT_TRUE(f.state.controls.empty());
}

TEST(OverlayComposition, NarrowFramesOpenTheSliderAndFadeTheWindowButtons) {
  // 250 units wide: a 110-unit track; hovering the speaker opens the slider.
  Fixture f(305, 200);
  // 305 / 1.22 = 250 units. The hover has to be set before composing, as it decides whether the
  // slider opens.
  f.state.hovered_control = ControlKind::Speaker;
  compose_overlay(f.state, kT0 + 1s);
  ASSERT_TRUE(f.control(ControlKind::VolumeSlider));
  EXPECT_NEAR(f.control(ControlKind::VolumeSlider)->width, 110 * 1.22f, 0.01f);
  // Hovering a sound control on a narrow frame takes the window buttons' clicks away.
  EXPECT_FALSE(f.control(ControlKind::Pin));
  // 130 units: no slider, the zone is 14 units wide.
  Fixture g(159, 200);
  compose_overlay(g.state, kT0 + 1s);
  EXPECT_FALSE(g.control(ControlKind::VolumeSlider));
  ASSERT_TRUE(g.control(ControlKind::VolumeZone));
  // 159 / 1.22 is 130.33 units; less 116 that leaves 14.33, or 17.48 pixels. The 116 equals the 58
  // units left of the zone plus the 58 from the full-screen button's left edge to the frame's
  // right.
  EXPECT_NEAR(g.control(ControlKind::VolumeZone)->width, (159 / 1.22f - 116) * 1.22f, 0.01f);
}

TEST(OverlayComposition, StagesHideTheWatcherChip) {
  Fixture f(1920, 1080);
  signal::message::WatchRoster roster;
  // One other watcher is enough for the chip to appear while no stage has started.
  roster.others.push_back(signal::message::WatchProfile{"Ana", nullptr});
  set_overlay_roster(f.state, roster);
  compose_overlay(f.state, kT0 + 1s);
  EXPECT_TRUE(f.control(ControlKind::RosterChip));
  {
    // The stage is shared state guarded by this mutex. The block releases it before
    // compose_overlay reads the stage again.
    std::lock_guard lock(f.stage->mutex);
    f.stage->started = true;
    f.stage->stage = ConnectionStage::FindingDirectRoute;
  }
  // Composed at the same time as before, so the chip can only have gone because of the stage.
  compose_overlay(f.state, kT0 + 1s);
  EXPECT_FALSE(f.control(ControlKind::RosterChip));
}

// Equal keys stand for pictures that look alike, so each value enters the key only as finely as it
// shows.
TEST(OverlayFrameKey, QuantisesWhatDoesNotShow) {
  struct Case {
    const char* what;
    void (*before)(OverlayState&);
    void (*after)(OverlayState&);
    bool same;
  };
  // Volume is cut to whole percents, not rounded: 0.309 stays with 0.301 at 30. The rate is
  // rounded, since 59.94 joins 60, and 8400 and 8450 kbps both count as 8 Mbps.
  const Case cases[] = {
      {"frame rate 59.94 and 60", [](OverlayState& s) { s.frame_rate = 59.94; }, [](OverlayState& s) { s.frame_rate = 60; }, true},
      {"volume 0.301 and 0.309", [](OverlayState& s) { s.volume = 0.301; }, [](OverlayState& s) { s.volume = 0.309; }, true},
      {"volume 0.30 and 0.31", [](OverlayState& s) { s.volume = 0.30; }, [](OverlayState& s) { s.volume = 0.31; }, false},
      {"8.4 and 8.45 Mbps", [](OverlayState& s) { s.incoming_kbps = 8400; }, [](OverlayState& s) { s.incoming_kbps = 8450; }, true},
      {"8 and 9 Mbps", [](OverlayState& s) { s.incoming_kbps = 8400; }, [](OverlayState& s) { s.incoming_kbps = 9000; }, false},
      {"tween 0.5 and 0.505", [](OverlayState& s) { s.pin_tween.snap(0.5f); }, [](OverlayState& s) { s.pin_tween.snap(0.505f); }, true},
      {"tween 0.5 and 0.53", [](OverlayState& s) { s.pin_tween.snap(0.5f); }, [](OverlayState& s) { s.pin_tween.snap(0.53f); }, false},
      {"host name", [](OverlayState&) {}, [](OverlayState& s) { s.host_name = "Maya"; }, false},
  };
  for (const Case& c : cases) {
    OverlayState a(false, 0, true, nullptr, kT0);
    OverlayState b(false, 0, true, nullptr, kT0);
    // `before` sets up both states and `after` changes only the second, so the keys can differ
    // through that one change alone.
    c.before(a);
    c.before(b);
    c.after(b);
    const bool same = overlay_frame_key(a, std::nullopt, 1, kT0) == overlay_frame_key(b, std::nullopt, 1, kT0);
    EXPECT_EQ(same, c.same) << c.what;
  }
  OverlayState s(false, 0, true, nullptr, kT0);
  // The third argument is stepped as well: a change of 0.01 from 0.5 disappears, one of 0.02 does
  // not.
  EXPECT_EQ(overlay_frame_key(s, std::nullopt, 0.5f, kT0), overlay_frame_key(s, std::nullopt, 0.51f, kT0));
  EXPECT_NE(overlay_frame_key(s, std::nullopt, 0.5f, kT0), overlay_frame_key(s, std::nullopt, 0.52f, kT0));
  // The stage is passed in beside the state, so it must alter the key while the state stays the
  // same.
  EXPECT_NE(overlay_frame_key(s, std::nullopt, 1, kT0), overlay_frame_key(s, ConnectionStage::JoiningRoom, 1, kT0));
}

// A stage, when given, supplies the whole line; otherwise it is built from resolution, rate,
// bandwidth and host name, in that order.
TEST(OverlayStatusPill, DetailLines) {
  OverlayState s(false, 0, true, nullptr, kT0);
  EXPECT_EQ(pill_detail_line(s, ConnectionStage::FindingDirectRoute),
            "Finding a direct route  \xC2\xB7  ICE is checking available network paths");
  EXPECT_EQ(pill_detail_line(s, std::nullopt), "connecting");
  s.frame_rate = 30;
  EXPECT_EQ(pill_detail_line(s, std::nullopt), "connecting");  // no rate without a size
  s.frame_width = 1920;
  s.frame_height = 1080;
  s.frame_rate = 59.94;
  s.incoming_kbps = 8400;
  s.host_name = "Maya";
  // 59.94 is shown as 60 and 8400 kbps as 8 Mbps. The bytes C2 B7 are the UTF-8 middle dot between
  // the parts.
  EXPECT_EQ(pill_detail_line(s, std::nullopt), "1080p60  \xC2\xB7  8 Mbps  \xC2\xB7  Maya");
  s.frame_width = 1366;
  s.frame_height = 768;
  s.frame_rate = 60;
  s.incoming_kbps.reset();
  s.host_name.reset();
  // 1366x768 has no short name, so both dimensions are written out and the rate is set off with @.
  // Parts that are reset vanish together with their separators.
  EXPECT_EQ(pill_detail_line(s, std::nullopt), "1366x768 @ 60");
  EXPECT_EQ(resolution_label(3840, 2160), "4K");
  EXPECT_EQ(resolution_label(1280, 720), "720p");
}

TEST(OverlayStatusPill, PlacementAndFloorOpacity) {
  OverlayState s(false, 0, false, nullptr, kT0);
  s.frame_width = 1920;
  s.frame_height = 1080;
  const CompositionLayout layout{kT0, 1920, 1080, 1.22f, 1.22f, 0};
  auto pill = draw_status_pill(s, std::nullopt, layout, false, 0);
  ASSERT_TRUE(pill);
  // The picture starts 5 units left of and above the body, which the geometry test puts at 18, 24.
  // The same margin below gives the height: 28 + 2 x 5 = 38 units.
  EXPECT_NEAR(pill->x, 13 * 1.22f, 1e-4);
  EXPECT_NEAR(pill->y, 19 * 1.22f, 1e-4);
  EXPECT_EQ(pill->pixmap.height(), 47u);  // ceil(38 x 1.22)
  // The body's left end, clear of ring and text: the body at 0.74 k over four shadows at 0.05 k,
  // k = 0.6 x 0.45 + 0.4 for hidden controls in an active window.
  const auto px = pill->pixmap.rgba_at(static_cast<std::uint32_t>(7 * 1.22f), static_cast<std::uint32_t>(19 * 1.22f));
  const double k = 0.6 * 0.45 + 0.4;
  // With k = 0.67 the body covers 0.496 and each shadow 0.0335. What shows through is 0.504 x
  // 0.9665^4 = 0.44, so the expected alpha is about 143 of 255.
  EXPECT_NEAR(px[3], (1 - (1 - 0.74 * k) * std::pow(1 - 0.05 * k, 4)) * 255, 3);
  // A narrow frame never narrows the body below 28 units.
  const CompositionLayout narrow{kT0, 60, 1080, 1.22f, 1.22f, 0};
  auto small = draw_status_pill(s, std::nullopt, narrow, false, 0);
  ASSERT_TRUE(small);
  EXPECT_NEAR(small->hit->width, 28 * 1.22f, 1e-4);
}

TEST(OverlayWatchers, ChipShapes) {
  struct Case {
    std::size_t others;
    float available;
    bool text;
    std::uint32_t discs;
    bool label;
    float width;
  };
  // One disc is 38 wide, each further disc adds 16 and the count label 27, so 3 discs with a label
  // make 97. In 90 units that drops to 2 discs and a label, 81. Three watchers in 60 units cannot
  // have their 70, so the chip falls back to the 34-wide form without discs. Zero others still get
  // one disc.
  const Case cases[] = {
      {5, 300, true, 3, true, 97}, {1, 300, true, 1, false, 38}, {0, 300, true, 1, false, 38},
      {2, 36, true, 0, false, 34}, {1, 36, true, 0, false, 34},  {3, 300, false, 3, false, 70},
      {3, 60, true, 0, false, 34}, {3, 90, true, 3, false, 70}, {5, 90, true, 2, true, 81},
  };
  for (const Case& c : cases) {
    const ChipShape shape = chip_shape(c.others, c.available, c.text);
    EXPECT_EQ(shape.discs, c.discs) << c.others << " in " << c.available;
    EXPECT_EQ(shape.count_label, c.label) << c.others << " in " << c.available;
    EXPECT_FLOAT_EQ(shape.width, c.width) << c.others << " in " << c.available;
  }
  const PanelRoom room = panel_room(1920 / 1.22f, 1080 / 1.22f, true, true);
  EXPECT_FLOAT_EQ(room.width, 224);
  EXPECT_TRUE(room.toggle);
  EXPECT_TRUE(room.possible);
  // Only the last argument differs from the call above, and that alone rules the panel out.
  EXPECT_FALSE(panel_room(1920 / 1.22f, 1080 / 1.22f, true, false).possible);
}

TEST(OverlayEdgeShade, AreasAlphasAndReuse) {
  // The areas come as top, bottom, left and right. At 1.22 the top is 190 units high and the sides
  // are 140 wide, while the bottom's 273.6 equals 0.38 of the 720 lines.
  const auto areas = shade_areas(1280, 720, 1.22f);
  EXPECT_NEAR(areas[0].height, 231.8f, 0.01f);
  EXPECT_NEAR(areas[1].height, 273.6f, 0.01f);
  EXPECT_NEAR(areas[1].y, 720 - 273.6f, 0.01f);
  EXPECT_NEAR(areas[2].width, 170.8f, 0.01f);
  EXPECT_NEAR(areas[3].x, 1280 - 170.8f, 0.01f);
  // 0.74 x 255 = 188.7 rounds to 189 at the first of 64 steps, and the last step reaches 0, so the
  // strip ends without an edge.
  EXPECT_EQ(shade_alpha(0, 0.74f, 64), 189);
  EXPECT_EQ(shade_alpha(63, 0.74f, 64), 0);
  // The results fit 64 levels cut downwards: 0.01 x 64 = 0.64 gives 0, and 0.51 x 64 = 32.64 gives
  // 32.
  EXPECT_EQ(shade_level(0.01f), 0u);
  EXPECT_EQ(shade_level(0.5f), 32u);
  EXPECT_EQ(shade_level(0.51f), 32u);

  OverlayState s(false, 0, true, nullptr, kT0);
  auto first = edge_shade_rectangles(s, 1280, 720, 1.22f, 0.5f);
  ASSERT_EQ(first.size(), 4u);
  auto again = edge_shade_rectangles(s, 1280, 720, 1.22f, 0.51f);
  // 0.5 and 0.51 share level 32, so the same rectangle objects are handed out again.
  EXPECT_EQ(again[0].get(), first[0].get());
  // Level 0 draws nothing and also empties the cache.
  EXPECT_TRUE(edge_shade_rectangles(s, 1280, 720, 1.22f, 0.01f).empty());
  EXPECT_FALSE(s.shade_cache);
  s.vignette = ShadePreset::Off;
  EXPECT_TRUE(edge_shade_rectangles(s, 1280, 720, 1.22f, 1).empty());
}

TEST(OverlayRectangles, RenderRectanglesRoundAndNeverVanish) {
  // Positions and sizes go to the nearest whole pixel, but a size never falls below 1: the height
  // 0.2 would otherwise round to 0 and the layer would be lost.
  EXPECT_EQ(render_rect_for(10.4f, 20.6f, 99.8f, 0.2f), (RenderRect{10, 21, 100, 1}));
  EXPECT_EQ(render_rect_for(5, 5, 0.4f, 3), (RenderRect{5, 5, 1, 3}));
  std::optional<Pixmap> p = Pixmap::create(2, 1);
  p->fill({1, 0, 0, 1});
  // A 2x1 pixmap shown at 20x10: the render rectangle carries the stretched size, while the pixels
  // read below are the unscaled ones.
  const RectanglePtr r = pixmap_to_overlay_rectangle(std::move(*p), 3, 4, 20, 10);
  ASSERT_TRUE(r);
  gint x = 0;
  gint y = 0;
  guint w = 0;
  guint h = 0;
  gst_video_overlay_rectangle_get_render_rectangle(r.get(), &x, &y, &w, &h);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(w, 20u);
  // The rectangle keeps ownership of this buffer, so it is unmapped afterwards but not
  // unreferenced.
  GstBuffer* pixels = gst_video_overlay_rectangle_get_pixels_unscaled_argb(r.get(), GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(pixels, &map, GST_MAP_READ));
  // B, G, R, A of an opaque red pixel.
  EXPECT_EQ(map.data[0], 0);
  EXPECT_EQ(map.data[2], 255);
  EXPECT_EQ(map.data[3], 255);
  gst_buffer_unmap(pixels, &map);
  EXPECT_TRUE(make_fallback_composition());
}

}  // namespace
}  // namespace tandor::engine::overlay
