// The judgement of a characterization: the bitrate bands and steps, the continuity of a phase,
// the verdict's order, and the worker's report on measured phases.
#include <gtest/gtest.h>

#include "engine/src/encoder_characterization/bitrate_verdict.hpp"
#include "engine/src/encoder_characterization/characterization_report.hpp"
#include "engine/src/encoder_characterization/phase_runner.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

// Feeds fixed figures to the judging functions and compares each result with an expected one, so
// no encoder runs here. The tests climb from single rules to the whole: the bitrate check, the
// order of reasons, the continuity of one phase, then judged_report, which combines all three.
// smooth_phase supplies a faultless phase that the last two tests copy and alter. Many rows sit
// one unit to either side of a limit, so a changed comparison or rounding shows up as a failed
// row.
TEST(BitrateResponse, NeedsEachPhaseInItsBandAndTheStepsBetweenThem) {
  // Observed kbps of the four phases in order. The band edges are 0.5 and 1.4 times the requests
  // 22800, 11400, 5700 and 22800: phase 1 may run from 11400 to 31920, phase 3 from 2850 to 7980.
  // A row can lie inside every band and still fail on a step: 15000 is within phase 2's 5700 to
  // 15960, yet above 0.65 * 22000 = 14300.
  struct Case {
    uint64_t a, b, c, d;
    bool followed;
  } cases[] = {
      {22000, 11000, 5600, 22500, true},
      {22000, 15000, 5600, 22500, false},  // phase 2 above 0.65 of phase 1
      {11400, 5700, 2850, 11400, true},    // every lower band edge
      {11399, 5700, 2850, 11400, false},
      {31920, 15960, 7980, 31920, true},   // every upper band edge
      {30000, 15000, 6000, 30000, true},
      {30000, 15000, 6000, 23999, false},  // phase 4 below 0.8 of phase 1
      {16000, 8000, 3000, 22400, true},    // phase 4 exactly 1.4 of phase 1
      {16000, 8000, 3000, 22401, false},
      {20000, 13000, 5000, 20000, true},   // 13 a = 20 b exactly
      {20000, 13001, 5000, 20000, false},
      {20000, 10000, 8000, 20000, false},  // phase 3 above its band
      {20000, 10000, 0, 20000, false},
  };
  for (const Case& c : cases) {
    // The step limit is exact in integers: for 20000 and 13000 both 13 * 20000 and 20 * 13000 are
    // 260000, which passes, while 13001 gives 260020 and fails. Rounding to whole percents would
    // lose that difference.
    EXPECT_EQ(check_bitrate_response(c.a, c.b, c.c, c.d), c.followed) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

TEST(CharacterizationVerdict, NamesTheFirstReasonThatFails) {
  // The flags are tried from left to right and the first false one picks the text. The row with
  // all three false must therefore still name mutability, and a poor response is named only when
  // the other two hold.
  struct Case {
    bool mutable_in_playing, continuous, response;
    CharacterizationVerdict verdict;
  } cases[] = {
      {false, true, true, {false, "bitrate is not advertised mutable in PLAYING"}},
      {false, false, false, {false, "bitrate is not advertised mutable in PLAYING"}},
      {true, false, false, {false, "live mutation interrupted encoded or receiver continuity"}},
      {true, true, false, {false, "encoded output did not follow the requested bitrate changes"}},
      {true, true, true, {true, "live mutation passed the bounded characterization"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_characterization(c.mutable_in_playing, c.continuous, c.response), c.verdict) << c.verdict.text;
  }
}

// Builds the baseline that must count as continuous. Each fault test changes a fresh copy, so a
// value here that broke a limit by itself would make every fault row pass for the wrong reason.
CharacterizationPhase smooth_phase() {
  CharacterizationPhase phase;
  phase.requested_bitrate_kbps = phase.applied_bitrate_kbps = 11400;
  phase.property_set_ms = 3;
  phase.encoded = KeyframeStats{.frames = 210, .bytes = 1, .keyframes = 1, .keyframe_bursts = 0,
                                .first_keyframe_after_phase_start_ms = 1800, .max_gap_ms = 20, .silent_ms = 10};
  // The copy comes before the frame count is lowered, so the receiver differs from the encoder in
  // that one figure: 208 against 210. Two frames behind is still accepted, and the fault row with
  // 207 makes it three.
  phase.receiver = phase.encoded;
  phase.receiver.frames = 208;
  return phase;
}

TEST(PhaseContinuity, BreaksOnAnyOneFault) {
  // Checked first, because the failures expected below mean something only if the unaltered phase
  // passes.
  EXPECT_TRUE(phase_is_continuous(smooth_phase()));
  // Each entry breaks a single rule. The 188-frame entry lowers both stages together, so the
  // receiver is not behind and only the low count can be what fails. Gap and silence are each set
  // on one stage alone, which shows that a fault in either stage is enough.
  std::pair<const char*, void (*)(CharacterizationPhase&)> faults[] = {
      {"a state change", [](CharacterizationPhase& p) { p.state_changes.second = 1; }},
      {"bitrate not applied", [](CharacterizationPhase& p) { p.applied_bitrate_kbps = 11401; }},
      {"251 ms to set it", [](CharacterizationPhase& p) { p.property_set_ms = 251; }},
      {"a keyframe for the change", [](CharacterizationPhase& p) { p.keyframe_near_mutation = true; }},
      {"188 frames", [](CharacterizationPhase& p) { p.encoded.frames = p.receiver.frames = 188; }},
      {"a 101 ms gap", [](CharacterizationPhase& p) { p.receiver.max_gap_ms = 101; }},
      {"101 ms of silence", [](CharacterizationPhase& p) { p.encoded.silent_ms = 101; }},
      {"a keyframe burst", [](CharacterizationPhase& p) { p.encoded.keyframe_bursts = 1; }},
      {"receiver 3 frames behind", [](CharacterizationPhase& p) { p.receiver.frames = 207; }},
  };
  for (auto [what, fault] : faults) {
    // A new phase for each entry keeps one fault from carrying over into the next and hiding a
    // rule that no longer works.
    CharacterizationPhase phase = smooth_phase();
    fault(phase);
    EXPECT_FALSE(phase_is_continuous(phase)) << what;
  }
}

// Measured phases in, the worker's judgement out: the figures are fixed, so is what they must give.
TEST(CharacterizationReport, JudgesTheMeasuredPhases) {
  constexpr std::string_view kPassed = "live mutation passed the bounded characterization";
  constexpr std::string_view kInterrupted = "live mutation interrupted encoded or receiver continuity";
  constexpr std::string_view kNotFollowed = "encoded output did not follow the requested bitrate changes";
  constexpr std::string_view kNotMutable = "bitrate is not advertised mutable in PLAYING";
  // The response flag is expected on its own merits, apart from the verdict: a broken phase with
  // good bitrates still reports response true, but safe false. When both go wrong, the
  // interruption is the one named.
  struct Case {
    const char* what;
    bool mutable_in_playing;
    std::array<uint64_t, 4> observed;
    std::array<bool, 4> continuous;
    bool response;
    bool safe;
    std::string_view verdict;
  } const cases[] = {
      {"followed and smooth", true, {22000, 11000, 5600, 22500}, {true, true, true, true}, true, true, kPassed},
      {"phase 2 too high", true, {22000, 15000, 5600, 22500}, {true, true, true, true}, false, false, kNotFollowed},
      {"phase 3 broke", true, {22000, 11000, 5600, 22500}, {true, true, false, true}, true, false, kInterrupted},
      {"the last phase broke", true, {22000, 11000, 5600, 22500}, {true, true, true, false}, true, false,
       kInterrupted},
      {"broke and did not follow", true, {22000, 15000, 5600, 22500}, {false, true, true, true}, false, false,
       kInterrupted},
      {"not mutable", false, {22000, 11000, 5600, 22500}, {true, true, true, true}, true, false, kNotMutable},
  };
  for (const Case& c : cases) {
    // All four copies keep 11400 as their requested bitrate, so the expected results rest on the
    // observed figures and flags set below, not on each phase's request.
    std::vector<CharacterizationPhase> phases(4, smooth_phase());
    for (std::size_t i = 0; i < 4; ++i) {
      phases[i].observed_video_kbps = c.observed[i];
      // Continuity is handed in as a finished flag. The figures of a phase marked broken remain
      // smooth, so the report has to go by the flag and not by measuring again.
      phases[i].continuous = c.continuous[i];
    }
    const CharacterizationReport report = judged_report("x264enc", c.mutable_in_playing, phases);
    EXPECT_EQ(report.encoder, "x264enc") << c.what;
    EXPECT_EQ(report.phases.size(), 4u) << c.what;
    EXPECT_EQ(report.bitrate_response_effective, c.response) << c.what;
    EXPECT_EQ(report.safe_for_live_budgeting, c.safe) << c.what;
    EXPECT_EQ(report.verdict, c.verdict) << c.what;
  }
}

}  // namespace
}  // namespace tandor::engine::encoder_characterization
