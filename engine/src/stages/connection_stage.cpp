/*
 * Gives each connection stage a fixed text and tells failed and final stages apart by their
 * position in the enum.
 */
#include "engine/src/stages/connection_stage.hpp"

namespace tandor::engine {

std::string_view connection_stage_text(ConnectionStage stage) {
  switch (stage) {
    case ConnectionStage::JoiningRoom: return "joining-room";
    case ConnectionStage::ExchangingStreamDetails: return "exchanging-stream-details";
    case ConnectionStage::FindingDirectRoute: return "finding-direct-route";
    case ConnectionStage::SecuringConnection: return "securing-connection";
    case ConnectionStage::StartingVideoAndAudio: return "starting-video-and-audio";
    case ConnectionStage::Connected: return "connected";
    case ConnectionStage::FailedSignaling: return "failed-signaling";
    case ConnectionStage::FailedRoom: return "failed-room";
    case ConnectionStage::FailedNegotiation: return "failed-negotiation";
    case ConnectionStage::FailedNetwork: return "failed-network";
    case ConnectionStage::FailedPlayback: return "failed-playback";
  }
  // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
  // when a new stage has no text.
  return "unknown";
}

// Depends on every failure being declared after Connected; a progress stage added behind it would
// count as failed.
bool is_failed_stage(ConnectionStage stage) { return stage > ConnectionStage::Connected; }

bool is_final_stage(ConnectionStage stage) { return stage >= ConnectionStage::Connected; }

}  // namespace tandor::engine
