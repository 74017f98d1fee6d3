#pragma once
// The joining and failure screen: the ring emblem filling with progress, the headline, six step
// bars, the current step with its explanation, and on failure the cause, hint and Close button.
// Drawn from scratch for each picture, in window coordinates, into a canvas that may cover only
// part of the window. Everything lies within cx +- 250s and cy - 120s .. cy + 170s.

#include <chrono>
#include <optional>
#include <string>

#include "engine/src/overlay/raster/pixmap.hpp"
#include "engine/src/overlay/surface/stage_texts.hpp"

namespace tandor::engine::overlay {

struct ConnectionSurfaceLayout {
  float width = 0;
  float height = 0;
  float scale = 1;  // the card scale s
  float controls_unit = 1;
  float centre_x = 0;
  float centre_y = 0;
};

struct ConnectionSurfaceState {
  std::optional<std::string> host_name;
  bool sweep_on = false;
  float sweep_phase = 0;
  std::chrono::nanoseconds stage_age{0};
  std::chrono::nanoseconds host_age{0};
  float progress = 0;
  float pulse = 0;
  float close_hover = 0;
  float action_hover = 0;
  ConnectionStage stage = ConnectionStage::JoiningRoom;
  ConnectionStage last_progress_stage = ConnectionStage::JoiningRoom;
  std::optional<ConnectionStage> previous_stage;
};

// The card scale: min(clamp(dpi scale, 0.75, 4), max(W / 480, 0.65), max(H / 270, 0.65)).
float surface_card_scale(float dpi_scale, float width, float height);

void draw_connection_surface(OverlayCanvas canvas, const ConnectionSurfaceLayout& layout,
                             const ConnectionSurfaceState& state);

}  // namespace tandor::engine::overlay
