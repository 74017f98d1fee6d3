/*
 * Runs a silence detector through scripted timelines on a hand-advanced clock, so limits of many
 * seconds are checked to the millisecond without waiting. Each run is a list of arrivals and
 * judgements, and the detector has to report a loss at exactly the judgements marked so. A second
 * test feeds it steadily and expects no loss at all.
 */
#include "engine/src/webrtc/media_path_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tandor::engine::webrtc {
namespace {

using namespace std::chrono_literals;

// One step of a run: time passes, then a packet arrives or the path is judged.
struct Step {
  std::chrono::milliseconds after;
  enum { Arrive, Judge } what;
  bool lost = false;  // what a judgement must find
};

TEST(MediaPathSilence, GivesUpOnceAfterTheLimitOfSilenceAndNeverBeforeTheFirstPacket) {
  constexpr auto kLimit = kMediaPathSilenceLimit;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing ever arrived: a join is not judged", {{60s, Step::Judge}}},
      {"one packet short of the limit, then at it",
       {{0ms, Step::Arrive}, {kLimit - 1ms, Step::Judge}, {1ms, Step::Judge, true}}},
      {"an 8 s outage with a late receiver report after it",
       {{0ms, Step::Arrive}, {8s, Step::Judge}, {7500ms, Step::Arrive}, {kLimit - 1ms, Step::Judge},
        {1ms, Step::Judge, true}}},
      {"told once: a lost path stays given up",
       {{0ms, Step::Arrive}, {kLimit, Step::Judge, true}, {1s, Step::Judge}, {0ms, Step::Arrive},
        {kLimit, Step::Judge}}},
      {"first packet long after the start counts from its arrival",
       {{45s, Step::Arrive}, {kLimit - 1ms, Step::Judge}, {1ms, Step::Judge, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    MediaPathSilence silence(clock);
    int index = 0;
    for (const Step& step : c.steps) {
      // Time moves before the step acts, so a judgement at kLimit - 1ms followed by one 1ms later
      // falls exactly on the limit.
      clock.advance(step.after);
      if (step.what == Step::Arrive) {
        silence.note_arrival();
      } else {
        // Asking changes the answer: after a loss is told, later calls return false, so each Judge
        // step must call this once.
        EXPECT_EQ(silence.lost_now(), step.lost) << "step " << index;
      }
      ++index;
    }
  }
}

TEST(MediaPathSilence, PacketsEverySecondKeepAPathForAnHour) {
  ManualClock clock;
  MediaPathSilence silence(clock);
  for (int second = 0; second < 3600; ++second) {
    silence.note_arrival();
    clock.advance(1s);
    ASSERT_FALSE(silence.lost_now()) << "second " << second;
  }
}

}  // namespace
}  // namespace tandor::engine::webrtc
