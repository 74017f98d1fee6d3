/*
 * Condenses the measured phases into three findings, asks for a verdict on them and writes the
 * result as a single line of JSON behind a fixed prefix. The report keeps the phases it was judged
 * on, so the line shows both the figures and the conclusion.
 */
#include "engine/src/encoder_characterization/characterization_report.hpp"

#include <array>

#include "engine/src/encoder_characterization/bitrate_verdict.hpp"

namespace tandor::engine::encoder_characterization {

CharacterizationReport judged_report(std::string encoder, bool bitrate_mutable_in_playing,
                                     std::vector<CharacterizationPhase> phases) {
  std::array<uint64_t, 4> observed{};
  bool continuous = true;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    // Only the first four rates are judged. With fewer phases the rest stay 0, which lies under
    // every lower band, so the response fails; an empty list therefore fails too, although
    // continuous stays true.
    if (i < observed.size()) observed[i] = phases[i].observed_video_kbps;
    continuous = continuous && phases[i].continuous;
  }
  const bool response = check_bitrate_response(observed[0], observed[1], observed[2], observed[3]);
  const CharacterizationVerdict verdict = judge_characterization(bitrate_mutable_in_playing, continuous, response);
  // The phases are moved only here, after their rates and continuity have been read. The verdict's
  // text is a view and is copied into the report's own string.
  return CharacterizationReport{std::move(encoder), bitrate_mutable_in_playing, std::move(phases), response,
                                verdict.safe, std::string(verdict.text)};
}

void write_keyframe_stats_field(json::Writer& writer, std::string_view key, const KeyframeStats& stats) {
  writer.key(key).begin_object();
  writer.key("frames").unsigned_integer(stats.frames);
  writer.key("bytes").unsigned_integer(stats.bytes);
  writer.key("keyframes").unsigned_integer(stats.keyframes);
  writer.key("keyframe_bursts").unsigned_integer(stats.keyframe_bursts);
  writer.key("first_keyframe_after_phase_start_ms");
  if (stats.first_keyframe_after_phase_start_ms) {
    writer.unsigned_integer(*stats.first_keyframe_after_phase_start_ms);
  } else {
    // The key is written either way; null tells an absent value from a first keyframe at 0 ms.
    writer.null();
  }
  writer.key("max_gap_ms").unsigned_integer(stats.max_gap_ms);
  writer.key("silent_ms").unsigned_integer(stats.silent_ms);
  writer.end_object();
}

std::string characterization_report_line(const CharacterizationReport& report) {
  std::string json;
  json::Writer writer(json);
  writer.begin_object();
  writer.key("encoder").string(report.encoder);
  writer.key("bitrate_mutable_in_playing").boolean(report.bitrate_mutable_in_playing);
  // Size and frame rate are constants here that match the caps in characterization_description; a
  // change there has to be made here as well.
  writer.key("resolution").string("1920x1080");
  writer.key("frame_rate").unsigned_integer(60);
  writer.key("phase_duration_ms").unsigned_integer(3500);
  writer.key("phases").begin_array();
  for (const CharacterizationPhase& phase : report.phases) {
    writer.begin_object();
    writer.key("requested_bitrate_kbps").unsigned_integer(phase.requested_bitrate_kbps);
    writer.key("applied_bitrate_kbps").unsigned_integer(phase.applied_bitrate_kbps);
    writer.key("property_set_ms").unsigned_integer(phase.property_set_ms);
    writer.key("observed_video_kbps").unsigned_integer(phase.observed_video_kbps);
    write_keyframe_stats_field(writer, "encoded", phase.encoded);
    write_keyframe_stats_field(writer, "receiver", phase.receiver);
    writer.key("state_changes").begin_object();
    writer.key("pipeline").unsigned_integer(phase.state_changes.first);
    writer.key("encoder").unsigned_integer(phase.state_changes.second);
    writer.end_object();
    writer.key("keyframe_near_mutation").boolean(phase.keyframe_near_mutation);
    writer.key("continuous").boolean(phase.continuous);
    writer.end_object();
  }
  writer.end_array();
  writer.key("bitrate_response_effective").boolean(report.bitrate_response_effective);
  writer.key("safe_for_live_budgeting").boolean(report.safe_for_live_budgeting);
  writer.key("verdict").string(report.verdict);
  writer.end_object();
  return std::string(kReportPrefix) + json;
}

}  // namespace tandor::engine::encoder_characterization
