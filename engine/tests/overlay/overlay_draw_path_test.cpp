/*
 * Draws the overlay at made-up times and checks when the hand-over surface fades and retires, how
 * caps become display sizes, and when an idle window needs a new picture. The times are offsets
 * from one fixed start handed to each call, so no test sleeps. Order matters: a first draw starts
 * the fade and later draws move it on, while the redraw checks compare against the picture that
 * `compose_overlay` last made. The probe test passes hand-built buffers and events straight to the
 * function that remembers the last frame.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/src/overlay/composition/compose_overlay.hpp"
#include "engine/src/overlay/draw/idle_redraw.hpp"
#include "engine/src/overlay/draw/overlay_caps.hpp"
#include "engine/src/overlay/draw/overlay_frame.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

const Clock::MonotonicTime kT0{std::chrono::hours(4)};

// A 1280x720 overlay whose connection has already reached `Connected`, so the first draw meets the
// hand-over at once. `stage` must stay declared above `state`: members are initialised in that
// order, and the constructor passes `stage` on to the state.
struct Connected {
  std::shared_ptr<ConnectionStageState> stage = std::make_shared<ConnectionStageState>();
  OverlayState state;
  CompositionPtr fallback = make_fallback_composition();
  explicit Connected(bool animations = true) : state(false, 0, animations, stage, kT0) {
    state.frame_width = 1280;
    state.frame_height = 720;
    std::lock_guard lock(stage->mutex);
    stage->started = true;
    stage->stage = ConnectionStage::Connected;
  }
  // Returns how many rectangles a draw at `at` would show, with a null composition counting as 0.
  // The count tells a picture with surface layers from one with the controls alone.
  guint draw(Clock::MonotonicTime at) {
    CompositionPtr c = overlay_frame_composition(state, at, fallback.get());
    return c ? gst_video_overlay_composition_n_rectangles(c.get()) : 0;
  }
};

TEST(OverlayDrawPath, FadeHoldsUntilPresentedOrOneSecond) {
  Connected c;
  const guint with_surface = c.draw(kT0);
  EXPECT_TRUE(c.state.fade_started_at);
  EXPECT_FALSE(c.state.fade_stepped_at);  // held: nothing moves
  c.draw(kT0 + 900ms);
  EXPECT_EQ(c.state.fade_progress, 0);
  // After 1 s without a presented frame the fade steps anyway.
  c.draw(kT0 + 1000ms);
  EXPECT_TRUE(c.state.fade_stepped_at);
  // The hand-over puts three layers under the controls, so a count above three means the controls
  // were drawn with them.
  EXPECT_GT(with_surface, 3u);
}

// Without a cap, 200 ms steps would end the 0.42 s fade on the third draw (0.6 s). Thirteen steps
// mean that each counts for at least 0.42 / 13 = 0.0323 s and less than 0.42 / 12 = 0.035 s, so a
// stalled video resumes the fade instead of jumping to its end.
TEST(OverlayDrawPath, FadeStepsAreCappedAndRetireOnTheThirteenthStep) {
  Connected c;
  c.state.presented->store(true);
  Clock::MonotonicTime at = kT0;
  c.draw(at);  // the first surface draw only starts the clock
  int steps = 0;
  // The bound of 100 ends the loop even if the surface fails to retire; the count below then
  // reports it.
  while (!c.state.surface_retired && steps < 100) {
    at += 200ms;
    c.draw(at);
    ++steps;
  }
  EXPECT_EQ(steps, 13);
  EXPECT_FALSE(c.state.surface_cache);
  // Retired for good: the controls composition alone, and the controls wake.
  EXPECT_NEAR(controls_visibility(c.state, at + 300ms), 1.0f, 1e-4);
  c.draw(at + 1s);
  EXPECT_TRUE(c.state.surface_retired);

  // Steps shorter than the cap count in full: two of 10 ms give 0.02 / 0.42, about 0.048.
  Connected fast;
  fast.state.presented->store(true);
  fast.draw(kT0);
  fast.draw(kT0 + 10ms);
  fast.draw(kT0 + 20ms);
  EXPECT_NEAR(fast.state.fade_progress, 2 * 0.01f / 0.42f, 1e-6);
}

TEST(OverlayDrawPath, WithoutAnimationsTheSurfaceNeverShows) {
  Connected c(false);
  const guint n = c.draw(kT0);
  EXPECT_TRUE(c.state.surface_retired);
  EXPECT_FALSE(c.state.fade_started_at);
  // A second overlay, put back to a stage before the connection, supplies the rectangle count of a
  // picture that has no surface.
  Connected plain(false);
  {
    std::lock_guard lock(plain.stage->mutex);
    plain.stage->stage = ConnectionStage::StartingVideoAndAudio;
  }
  EXPECT_EQ(plain.draw(kT0), n);  // the same picture as before connecting: controls only
}

TEST(OverlayCaps, DisplaySizesFollowThePixelAspectRatio) {
  struct Case {
    std::uint32_t w, h;
    std::int32_t n, d;
    std::optional<DisplaySize> shown;
  };
  // The height is kept where the width comes out whole: 720 x 16 / 15 = 768. For 32/27 the width
  // would be 853.33, so the width stays and the height shrinks to 480 x 27 / 32 = 405. A zero in
  // the ratio or the size gives no display size.
  const Case cases[] = {
      {1280, 720, 1, 1, DisplaySize{1280, 720}},
      {720, 480, 32, 27, DisplaySize{720, 405}},
      {720, 576, 16, 15, DisplaySize{768, 576}},
      {1280, 720, 0, 1, std::nullopt},
      {0, 720, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_size_for(c.w, c.h, c.n, c.d), c.shown) << c.w << "x" << c.h << " " << c.n << "/" << c.d;
  }
}

TEST(OverlayCaps, TheWindowHearsOfEachNewSizeOnce) {
  OverlayState s(false, 0, true, nullptr, kT0);
  GstCaps* caps = gst_caps_from_string("video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1,framerate=30/1");
  auto facts = read_overlay_caps(caps);
  ASSERT_TRUE(facts);
  EXPECT_EQ(apply_overlay_caps(s, *facts, kT0), (DisplaySize{1280, 720}));
  EXPECT_EQ(s.frame_rate, 30.0);
  EXPECT_NEAR(controls_visibility(s, kT0 + 300ms), 1.0f, 1e-4);  // the first size shows the controls
  // The same facts again return nothing, so a caller can resize the window on each returned value
  // without repeating itself.
  EXPECT_FALSE(apply_overlay_caps(s, *facts, kT0));
  gst_caps_unref(caps);
  // These caps name neither a pixel aspect ratio nor a frame rate: pixels then count as square,
  // and the earlier rate stays.
  caps = gst_caps_from_string("video/x-raw,width=640,height=360");
  facts = read_overlay_caps(caps);
  EXPECT_EQ(apply_overlay_caps(s, *facts, kT0), (DisplaySize{640, 360}));
  EXPECT_EQ(s.frame_rate, 30.0);  // kept without a new rate
  gst_caps_unref(caps);
  caps = gst_caps_new_empty();
  EXPECT_FALSE(read_overlay_caps(caps));
  gst_caps_unref(caps);
}

TEST(OverlayIdleRedraw, RedrawsOnlyWhenThePictureWouldChange) {
  OverlayState s(false, 0, true, nullptr, kT0);
  s.frame_width = 1280;
  s.frame_height = 720;
  advance_overlay_clock(s, kT0);
  EXPECT_TRUE(overlay_needs_redraw(s, kT0));  // nothing composed yet
  compose_overlay(s, kT0 + 1s);
  EXPECT_FALSE(overlay_needs_redraw(s, kT0 + 1s));
  EXPECT_FALSE(overlay_needs_redraw(s, kT0 + 2s));  // settled controls
  // The 3.5 s hold counts from the activity at kT0, not from the composition at 1 s, so at 3.8 s
  // the controls are halfway through their 0.6 s fade-out.
  EXPECT_TRUE(overlay_needs_redraw(s, kT0 + 3800ms));  // fading out
  // The pointer left the watcher panel: redraws once the panel's 350 ms are up, and before that
  // whenever the picture changes.
  s.roster_hovered = true;
  s.roster_hover_left_at = kT0 + 1s;
  EXPECT_FALSE(overlay_needs_redraw(s, kT0 + 1200ms));
  EXPECT_TRUE(overlay_needs_redraw(s, kT0 + 1350ms));
  // Muting alters the picture itself, so a redraw is due at 1200 ms although the panel's wait
  // lasts until 1350 ms.
  s.muted = true;
  EXPECT_TRUE(overlay_needs_redraw(s, kT0 + 1200ms));
  s.muted = false;
  s.roster_hovered = false;
  // The same moment needed no redraw with settled controls above; a fade that has started but not
  // yet stepped is enough to make one due.
  s.fade_started_at = kT0;
  EXPECT_TRUE(overlay_needs_redraw(s, kT0 + 1s));
}

// A fade that is still waiting stays due because it moves on only inside a draw. The 10 ms limit
// is inclusive, and a retired surface is not due however old its last step is.
TEST(OverlayIdleRedraw, TheHandOverIsDrawnAgainOnceTenMillisecondsPassedSinceItsLastStep) {
  struct Case {
    const char* what;
    bool fading;
    bool retired;
    std::optional<std::chrono::milliseconds> stepped_ago;
    bool due;
  };
  const Case cases[] = {
      {"no hand-over yet", false, false, std::nullopt, false},
      {"waiting for the first presented frame", true, false, std::nullopt, true},
      {"stepped just now", true, false, 0ms, false},
      {"stepped 9 ms ago", true, false, 9ms, false},
      {"stepped 10 ms ago", true, false, 10ms, true},
      {"stepped 60 ms ago", true, false, 60ms, true},
      {"retired", true, true, 60ms, false},
  };
  for (const Case& c : cases) {
    OverlayState s(false, 0, true, nullptr, kT0);
    const auto now = kT0 + 1s;
    if (c.fading) s.fade_started_at = kT0;
    s.surface_retired = c.retired;
    if (c.stepped_ago) s.fade_stepped_at = now - *c.stepped_ago;
    EXPECT_EQ(hand_over_redraw_due(s, now), c.due) << c.what;
  }
}

TEST(OverlayIdleRedraw, TheProbeKeepsRealFramesAndDropsThemOnNewCaps) {
  register_overlay_redraw_meta();
  LastVideoFrame slot;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
  // Filled in by hand with just the type and data, in place of a running pad.
  GstPadProbeInfo info{};
  info.type = GST_PAD_PROBE_TYPE_BUFFER;
  info.data = buffer;
  keep_last_video_frame(slot, &info, kT0);
  EXPECT_EQ(slot.buffer, buffer);
  // The copy goes through as it would in a redraw, with the slot flagged and the buffer marked.
  // Were it kept, the next redraw would copy a copy.
  slot.redraw_in_progress = true;
  GstBuffer* copy = gst_buffer_copy(buffer);
  ASSERT_TRUE(add_overlay_redraw_meta(copy));
  EXPECT_TRUE(has_overlay_redraw_meta(copy));
  EXPECT_FALSE(has_overlay_redraw_meta(buffer));
  info.data = copy;
  keep_last_video_frame(slot, &info, kT0 + 1s);
  EXPECT_EQ(slot.buffer, buffer);  // a pushed copy is not a real frame
  slot.redraw_in_progress = false;
  // New caps can change the format or size, so a frame kept from before them must not be pushed
  // again.
  GstCaps* caps = gst_caps_from_string("video/x-raw");
  GstEvent* event = gst_event_new_caps(caps);
  info.type = GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM;
  info.data = event;
  keep_last_video_frame(slot, &info, kT0 + 2s);
  EXPECT_FALSE(slot.buffer);
  gst_event_unref(event);
  gst_caps_unref(caps);
  gst_buffer_unref(copy);
  gst_buffer_unref(buffer);
}

}  // namespace
}  // namespace tandor::engine::overlay
