/*
 * Builds the step list for a join's warm-up: the peer connection's own steps first, then plugin
 * loading, the window sink choice and the overlay's fonts and icons. The constructor hands the
 * list to the warm-up member. What the steps return is dropped, as they run for what they leave
 * loaded.
 */
#include "engine/src/viewer/watch/join_warm_up.hpp"

#include <gst/gst.h>

#include <array>
#include <string_view>

#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/text/overlay_fonts.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"

namespace tandor::engine::viewer {
namespace {

// The receive branch's elements, whatever the host sends.
constexpr std::array<std::string_view, 16> kReceiveFactories{
    "rtph264depay", "h264parse",   "avdec_h264", "rtph265depay", "h265parse",     "avdec_h265",
    "queue",        "videoconvert", "videoscale", "overlaycomposition", "rtpopusdepay", "opusdec",
    "audioconvert", "audioresample", "volume",    "pulsesink"};

void prepare_overlay() {
  for (auto kind : {overlay::OverlayFontKind::Regular, overlay::OverlayFontKind::Bold, overlay::OverlayFontKind::Display,
                    overlay::OverlayFontKind::Mono}) {
    overlay::overlay_font(kind);
  }
  // Without a scratch bitmap the icon step is skipped, and the warm-up goes on; the drawn pixels
  // are thrown away with the bitmap.
  if (auto scratch = overlay::Pixmap::create(32, 32)) {
    overlay::rasterize_icon(*scratch, 0, 0, 23, overlay::OverlayIcon::Close, {1, 1, 1, 1});
  }
}

std::vector<webrtc::WarmUp::Step> join_steps() {
  std::vector<webrtc::WarmUp::Step> steps = webrtc::peer_warm_up_steps();
  steps.insert(steps.end(), {[] {
                               for (std::string_view factory : kReceiveFactories) webrtc::load_plugin_of(factory);
                             },
                             [] { window_sink_factory(); }, prepare_overlay});
  return steps;
}

}  // namespace

JoinWarmUp::JoinWarmUp() : warm_up_("join-warm-up", join_steps()) {}

}  // namespace tandor::engine::viewer
