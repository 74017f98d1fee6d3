/*
 * Maps a connection stage to the wording and step number shown for it, with no state of its own.
 * The stage texts are views of string literals, so they stay valid for the whole process, while
 * the label and headline are built as new strings.
 */
#include "engine/src/overlay/surface/stage_texts.hpp"

#include <fmt/format.h>

namespace tandor::engine::overlay {

StageTexts stage_texts(ConnectionStage stage) {
  switch (stage) {
    case ConnectionStage::JoiningRoom: return {"Joining room", "Contacting the room and waiting for the host"};
    case ConnectionStage::ExchangingStreamDetails:
      return {"Exchanging stream details", "Tandor is agreeing how to receive the stream"};
    case ConnectionStage::FindingDirectRoute:
      return {"Finding a direct route", "ICE is checking available network paths"};
    case ConnectionStage::SecuringConnection:
      return {"Securing connection", "The direct route is ready; encryption is finishing"};
    case ConnectionStage::StartingVideoAndAudio:
      return {"Starting video and audio", "The secure connection is ready; media is starting"};
    case ConnectionStage::Connected: return {"Video is ready", "Playback is starting"};
    case ConnectionStage::FailedSignaling:
      return {"Tandor couldn't reach the service", "Check your internet connection and try again"};
    case ConnectionStage::FailedRoom:
      return {"The room isn't available", "Check the code you entered or ask the host to start sharing"};
    case ConnectionStage::FailedNegotiation:
      return {"Stream details couldn't be exchanged", "Ask the host to stop sharing, then try again"};
    case ConnectionStage::FailedNetwork: return {"No direct route was found", "Check both networks and try again"};
    case ConnectionStage::FailedPlayback:
      return {"Video or audio couldn't be started", "Try joining again; if it persists, restart Tandor"};
  }
  // Reached only for a value outside the listed stages, which gets empty texts.
  return {};
}

int surface_progress_index(ConnectionStage stage) {
  // The subtraction relies on the progress stages being declared consecutively, in order, from
  // `JoiningRoom`; inserting one shifts the later step numbers and the bars.
  return is_failed_stage(stage) ? 0 : static_cast<int>(stage) - static_cast<int>(ConnectionStage::JoiningRoom);
}

// Pads to two digits but does not limit the step, so callers pass index + 1, from 1 to 6.
std::string step_label(int step) { return fmt::format("{:02} / 06", step); }

std::string connection_headline(ConnectionStage stage, const std::optional<std::string>& host_name) {
  // Tested before the general failure line, which would otherwise hide this wording.
  if (stage == ConnectionStage::FailedPlayback) return "Couldn't start playback";
  if (is_failed_stage(stage)) return "Couldn't connect";
  // An empty but present name still takes this branch.
  if (host_name) return "Connecting to " + *host_name;
  return "Connecting";
}

}  // namespace tandor::engine::overlay
