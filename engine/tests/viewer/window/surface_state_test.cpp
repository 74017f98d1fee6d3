/*
 * Checks how the surface's painter state follows the connection stage, and which progress, hover
 * and animation values it then yields for a given time. The fixture's sync feeds a stage and the
 * last progress stage into the state, and the value functions are then asked at the manual clock's
 * time. Time moves just when a test advances that clock, so easing curves can be compared with
 * exact formulas. Assigning an empty state makes the next sync a first paint again.
 */
#include "engine/src/viewer/window/surface_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using CS = ConnectionStage;

// The progress runs from 0 to 1 over six steps, so 2.4 * kStep means 40 % into the third one.
constexpr float kStep = 1.0f / 6.0f;

class SurfaceStateTest : public ::testing::Test {
 protected:
  // Returns whether the picture changed. A failure is passed as the stage, while last_progress
  // keeps the step the connection had reached.
  bool sync(std::optional<CS> stage, CS last_progress, bool animations = true,
            std::optional<std::string> host = std::nullopt) {
    return sync_surface_state(state, {stage, last_progress, std::move(host), animations}, clock.monotonic_now());
  }
  float progress() const { return surface_progress_at(state, clock.monotonic_now()); }

  ManualClock clock;
  SurfacePainterState state;
};

TEST(SurfaceStage, ShownOnlyWhileTrackingAndNotConnected) {
  EXPECT_EQ(surface_stage_for(false, CS::JoiningRoom), std::nullopt);
  EXPECT_EQ(surface_stage_for(true, CS::Connected), std::nullopt);
  EXPECT_EQ(surface_stage_for(true, CS::JoiningRoom), CS::JoiningRoom);
  EXPECT_EQ(surface_stage_for(true, CS::FailedRoom), CS::FailedRoom);
}

TEST_F(SurfaceStateTest, FirstPaintRestsAtTheStagesValue) {
  struct Case {
    CS stage;
    CS last_progress;
    float resting;
  };
  // A running stage rests 0.4 into its step and a failure 0.5 into the step of last_progress:
  // FailedNetwork after FindingDirectRoute, step 2, gives 2.5 steps.
  const Case cases[] = {
      {CS::JoiningRoom, CS::JoiningRoom, 0.4f * kStep},
      {CS::SecuringConnection, CS::SecuringConnection, 3.4f * kStep},
      {CS::FailedNetwork, CS::FindingDirectRoute, 2.5f * kStep},
      {CS::FailedSignaling, CS::JoiningRoom, 0.5f * kStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(connection_stage_text(c.stage));
    state = {};
    EXPECT_TRUE(sync(c.stage, c.last_progress));
    EXPECT_FLOAT_EQ(progress(), c.resting);
    EXPECT_EQ(state.painted, c.stage);
  }
}

TEST_F(SurfaceStateTest, ProgressCreepsTowardsTheNextStepOnlyWithAnimations) {
  sync(CS::FindingDirectRoute, CS::FindingDirectRoute);
  clock.advance(100s);
  // The creep adds 0.45 * (1 - exp(-t / 3 s)) of a step to the resting 0.4. After 100 s it has
  // levelled off at 2.85 steps, so waiting alone does not reach the next step.
  EXPECT_NEAR(progress(), (2.0f + 0.4f + 0.45f) * kStep, 1e-5);

  state = {};
  sync(CS::FindingDirectRoute, CS::FindingDirectRoute, /*animations=*/false);
  clock.advance(100s);
  EXPECT_FLOAT_EQ(progress(), 2.4f * kStep);
}

TEST_F(SurfaceStateTest, StageChangeContinuesTheBarFromWhereItStood) {
  sync(CS::JoiningRoom, CS::JoiningRoom);
  clock.advance(2s);
  const float before = progress();
  EXPECT_GT(before, 0.4f * kStep);
  EXPECT_TRUE(sync(CS::ExchangingStreamDetails, CS::ExchangingStreamDetails));
  // The clock has not moved since the sync, so any difference here would be a visible jump of the
  // bar.
  EXPECT_FLOAT_EQ(progress(), before);
  EXPECT_EQ(state.previous, CS::JoiningRoom);
  clock.advance(260ms);  // half way through the catch-up
  // The target keeps creeping during the catch-up, so it is computed for the same 0.26 s: about
  // 1.437 steps, or 0.2396. The bar left 0.1032 and has covered 1 - 0.5^5 = 0.96875 of the way,
  // which puts it near 0.2353.
  const float target = (1.4f + 0.45f * (1.0f - std::exp(-0.26f / 3.0f))) * kStep;
  EXPECT_NEAR(progress(), before + (target - before) * (1.0f - std::pow(0.5f, 5.0f)), 1e-5);
  clock.advance(1s);
  EXPECT_GT(progress(), 1.4f * kStep);

  // A failure keeps the bar where the connection got.
  EXPECT_TRUE(sync(CS::FailedNegotiation, CS::ExchangingStreamDetails));
  clock.advance(1s);
  EXPECT_FLOAT_EQ(progress(), 1.5f * kStep);
}

TEST_F(SurfaceStateTest, ReportsChangesOnlyWhenThePictureChanges) {
  EXPECT_TRUE(sync(CS::FailedRoom, CS::JoiningRoom));
  EXPECT_FALSE(sync(CS::FailedRoom, CS::JoiningRoom));
  // Stage and progress are unchanged; switching the animations off is what counts as a change.
  EXPECT_TRUE(sync(CS::FailedRoom, CS::JoiningRoom, /*animations=*/false));
  EXPECT_TRUE(sync(CS::FailedPlayback, CS::JoiningRoom, false));  // another failure
  EXPECT_EQ(state.previous, CS::FailedRoom);
  EXPECT_FALSE(sync(std::nullopt, CS::JoiningRoom, false));
}

TEST_F(SurfaceStateTest, HostNameTransitionsOnlyWhenItArrivesLater) {
  sync(CS::JoiningRoom, CS::JoiningRoom, true, "Ada");
  EXPECT_EQ(state.host_name, "Ada");
  // A name known at the first paint gets no change time, so there is nothing to fade from. One
  // that arrives during the same stage does, and counts as a picture change.
  EXPECT_FALSE(state.host_name_changed_at);

  state = {};
  sync(CS::JoiningRoom, CS::JoiningRoom);
  clock.advance(1s);
  EXPECT_TRUE(sync(CS::JoiningRoom, CS::JoiningRoom, true, "Ada"));
  EXPECT_EQ(state.host_name_changed_at, clock.monotonic_now());
}

TEST_F(SurfaceStateTest, AnimatesWhileSomethingMoves) {
  const auto now = [&] { return clock.monotonic_now(); };
  sync(CS::JoiningRoom, CS::JoiningRoom);
  clock.advance(60s);
  EXPECT_TRUE(surface_animating(state, true, now()));  // pulse and sweep never stop
  EXPECT_FALSE(surface_animating(state, /*visible=*/false, now()));

  // A failed stage has no endless motion. Its transition still runs at 899 ms and is over at
  // exactly 900 ms, which leaves the hover below as the one thing moving.
  sync(CS::FailedNetwork, CS::JoiningRoom);
  clock.advance(899ms);
  EXPECT_TRUE(surface_animating(state, true, now()));
  clock.advance(1ms);
  EXPECT_FALSE(surface_animating(state, true, now()));

  EXPECT_TRUE(set_surface_hover(state, SurfaceHover::Close, now()));
  EXPECT_FALSE(set_surface_hover(state, SurfaceHover::Close, now()));
  EXPECT_TRUE(surface_animating(state, true, now()));
  clock.advance(kSurfaceHoverEase);
  EXPECT_FLOAT_EQ(state.close_hover.value_at(now()), 1.0f);
  EXPECT_FALSE(surface_animating(state, true, now()));
}

TEST_F(SurfaceStateTest, WithoutAnimationsEverythingJumpsAndNothingAnimates) {
  sync(CS::JoiningRoom, CS::JoiningRoom, /*animations=*/false);
  EXPECT_FALSE(surface_animating(state, true, clock.monotonic_now()));
  // The hover call takes no animation flag, so it relies on the one the sync stored in the state;
  // the sync has to come first.
  set_surface_hover(state, SurfaceHover::Action, clock.monotonic_now());
  EXPECT_FLOAT_EQ(state.action_hover.value_at(clock.monotonic_now()), 1.0f);
  EXPECT_FLOAT_EQ(state.close_hover.value_at(clock.monotonic_now()), 0.0f);
  EXPECT_FALSE(surface_animating(state, true, clock.monotonic_now()));
}

TEST(EasedValue, RetargetStartsFromTheCurrentValue) {
  ManualClock clock;
  EasedValue value;
  value.retarget(1.0f, clock.monotonic_now(), true);
  clock.advance(90ms);
  const float mid = value.value_at(clock.monotonic_now());
  // 90 ms is half of the 180 ms ease, and 1 - 0.5^5 = 0.96875. Turning back starts from this value
  // and takes a full 180 ms again.
  EXPECT_NEAR(mid, 1.0f - std::pow(0.5f, 5.0f), 1e-5);
  value.retarget(0.0f, clock.monotonic_now(), true);
  EXPECT_FLOAT_EQ(value.value_at(clock.monotonic_now()), mid);
  clock.advance(180ms);
  EXPECT_FLOAT_EQ(value.value_at(clock.monotonic_now()), 0.0f);
}

}  // namespace
}  // namespace tandor::engine::viewer
