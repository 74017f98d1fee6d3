#pragma once
// The worker's one report line: "[bitrate-characterization] " and a compact JSON object.

#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.hpp"
#include "engine/src/encoder_characterization/phase_runner.hpp"

namespace tandor::engine::encoder_characterization {

inline constexpr std::string_view kReportPrefix = "[bitrate-characterization] ";

struct CharacterizationReport {
  std::string encoder{};
  bool bitrate_mutable_in_playing = false;
  std::vector<CharacterizationPhase> phases{};
  bool bitrate_response_effective = false;
  bool safe_for_live_budgeting = false;
  std::string verdict{};
};

// The report on the measured phases: the bitrate response from their observed rates, continuity
// only when every phase was continuous, and the verdict on the three.
CharacterizationReport judged_report(std::string encoder, bool bitrate_mutable_in_playing,
                                     std::vector<CharacterizationPhase> phases);

// Writes `key` and the phase's statistics of one probe point as an object.
void write_keyframe_stats_field(json::Writer& writer, std::string_view key, const KeyframeStats& stats);

std::string characterization_report_line(const CharacterizationReport& report);

}  // namespace tandor::engine::encoder_characterization
