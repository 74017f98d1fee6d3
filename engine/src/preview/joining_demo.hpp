#pragma once
// The preview's walk through the joining surface: each connection stage shown for a fixed
// interval, optionally failing at a chosen one.

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "engine/src/commands/command_enums.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/src/webrtc/stage_events.hpp"

namespace tandor::engine::preview {

struct WalkEntry {
  FailAt fail_at;
  std::optional<webrtc::StageEvent> on_entry;  // joining needs none: the tracker starts there
  webrtc::StageEvent on_failure;
};

inline constexpr std::array<WalkEntry, 5> kPreviewWalk{{
    {FailAt::Joining, std::nullopt, webrtc::StageEvent::RoomFailed},
    {FailAt::Exchanging, webrtc::StageEvent::StreamInfo, webrtc::StageEvent::NegotiationFailed},
    {FailAt::Route, webrtc::StageEvent::IceChecking, webrtc::StageEvent::NetworkFailed},
    {FailAt::Securing, webrtc::StageEvent::IceConnected, webrtc::StageEvent::NetworkFailed},
    {FailAt::Media, webrtc::StageEvent::PeerConnected, webrtc::StageEvent::PlaybackFailed},
}};

inline constexpr std::string_view kPreviewHostName = "qelmox";

// "1.200000048s", "500ms": the largest unit in which the value is at least 1, with the
// remainder's digits after a point when there is one.
std::string duration_text(std::chrono::nanoseconds duration);

// Seconds as a float to the nearest whole nanosecond, ties to even.
std::chrono::nanoseconds stage_interval(float seconds);

// True when all five stages were shown; false when the window closed or the walk failed.
bool run_joining_demo(const viewer::PlaybackWindowHandles& window, std::chrono::nanoseconds interval,
                      std::optional<FailAt> fail_at);

}  // namespace tandor::engine::preview
