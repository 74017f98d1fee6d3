/*
 * Judges four measured rates in integer arithmetic, first each against its band and then against
 * one another, and turns three findings into one verdict.
 */
#include "engine/src/encoder_characterization/bitrate_verdict.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

bool within(uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; }

// a * x >= b * y. Only called once the bands hold, so every product is far from overflowing.
bool at_least(uint64_t a, uint64_t x, uint64_t b, uint64_t y) { return a * x >= b * y; }

}  // namespace

bool check_bitrate_response(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  if (!within(a, 11400, 31920) || !within(b, 5700, 15960) || !within(c, 2850, 7980) || !within(d, 11400, 31920)) {
    return false;
  }
  // As ratios: a/b at least 20/13, b/c at least 5/4, a/c at least 5/2, d/a from 4/5 to 7/5. Rates
  // equal to the requests pass the first, 13 * 22800 = 296400 against 20 * 11400 = 228000.
  return at_least(13, a, 20, b) && at_least(4, b, 5, c) && at_least(2, a, 5, c) && at_least(5, d, 4, a) &&
         at_least(7, a, 5, d);
}

// The first failed finding gives the text, so a later one goes unmentioned.
CharacterizationVerdict judge_characterization(bool bitrate_mutable_in_playing, bool continuous, bool response) {
  if (!bitrate_mutable_in_playing) return {false, "bitrate is not advertised mutable in PLAYING"};
  if (!continuous) return {false, "live mutation interrupted encoded or receiver continuity"};
  if (!response) return {false, "encoded output did not follow the requested bitrate changes"};
  return {true, "live mutation passed the bounded characterization"};
}

}  // namespace tandor::engine::encoder_characterization
