#pragma once
// What the joining and failure screens and the status pill say for each connection stage.

#include <optional>
#include <string>
#include <string_view>

#include "engine/src/stages/connection_stage.hpp"

namespace tandor::engine::overlay {

struct StageTexts {
  std::string_view title;   // a progress stage's step title, a failure's cause
  std::string_view detail;  // a progress stage's step detail, a failure's hint
};

StageTexts stage_texts(ConnectionStage stage);

// 0 for joining-room to 5 for connected; failures count as 0.
int surface_progress_index(ConnectionStage stage);

// "03 / 06" for step 3.
std::string step_label(int step);

// The headline: "Connecting", "Connecting to {host}", "Couldn't connect" or "Couldn't start playback".
std::string connection_headline(ConnectionStage stage, const std::optional<std::string>& host_name);

}  // namespace tandor::engine::overlay
