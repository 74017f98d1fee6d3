#include "engine/src/viewer/watch/join_warm_up.hpp"

#include <gst/gst.h>

#include <array>
#include <functional>
#include <string_view>
#include <system_error>

#include "common/thread_name.hpp"
#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/text/overlay_fonts.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

constexpr auto kJoinDeadline = 2s;

// The receive branch's elements, whatever the host sends.
constexpr std::array<std::string_view, 16> kReceiveFactories{
    "rtph264depay", "h264parse",   "avdec_h264", "rtph265depay", "h265parse",     "avdec_h265",
    "queue",        "videoconvert", "videoscale", "overlaycomposition", "rtpopusdepay", "opusdec",
    "audioconvert", "audioresample", "volume",    "pulsesink"};

void load_plugin_of(std::string_view factory_name) {
  GstElementFactory* factory = gst_element_factory_find(std::string(factory_name).c_str());
  if (!factory) return;
  if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) gst_object_unref(loaded);
  gst_object_unref(factory);
}

void prepare_overlay() {
  for (auto kind : {overlay::OverlayFontKind::Regular, overlay::OverlayFontKind::Bold, overlay::OverlayFontKind::Display,
                    overlay::OverlayFontKind::Mono}) {
    overlay::overlay_font(kind);
  }
  if (auto scratch = overlay::Pixmap::create(32, 32)) {
    overlay::rasterize_icon(*scratch, 0, 0, 23, overlay::OverlayIcon::Close, {1, 1, 1, 1});
  }
}

void run(const std::shared_ptr<JoinWarmUp::State>& state) {
  set_current_thread_name("join-warm-up");
  const std::array<std::function<void()>, 4> steps{
      webrtc::prepare_dtls_certificate,
      [] {
        for (std::string_view factory : kReceiveFactories) load_plugin_of(factory);
      },
      [] { window_sink_factory(); },
      prepare_overlay,
  };
  for (const auto& step : steps) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stop) break;
    }
    step();
  }
  std::lock_guard lock(state->mutex);
  state->done = true;
  state->changed.notify_all();
}

}  // namespace

JoinWarmUp::JoinWarmUp() : state_(std::make_shared<State>()) {
  try {
    thread_ = std::thread(run, state_);
  } catch (const std::system_error&) {
    // Without the thread every step simply happens where it is first needed.
    state_->done = true;
  }
}

JoinWarmUp::~JoinWarmUp() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  if (!thread_.joinable()) return;
  if (wait_done(kJoinDeadline)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool JoinWarmUp::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->done; });
}

}  // namespace tandor::engine::viewer
