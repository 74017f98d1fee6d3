/*
 * Runs a viewer's burst of key frame requests on its own thread. The thread sleeps on the command
 * queue; a Start makes the first request at once and then one after each wait, and a Stop or a
 * closed queue ends it, even in mid-wait. The first request is treated as the new viewer's own,
 * and later ones go out only while the peer is connected.
 */
#include "engine/src/host/startup_keyframes.hpp"

#include <cerrno>
#include <system_error>

#include <gst/webrtc/webrtc.h>

#include "common/thread_name.hpp"
#include "engine/src/host/keyframe_requests.hpp"

namespace tandor::engine::host {
namespace {

bool is_connected(GstElement* webrtcbin) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin, "connection-state", &state, nullptr);
  return state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

// Runs one burst after a start command; false when the worker must end.
bool run_burst(StartupKeyframeState& state) {
  // A request that cannot be made ends this burst only; the thread goes back to waiting for
  // commands.
  if (!request_startup_keyframe(state)) return true;
  for (auto wait : state.waits) {
    auto next = state.commands->pop_for(wait);
    if (next.outcome == KeyframeCommands::Outcome::Closed) return false;
    if (next.outcome == KeyframeCommands::Outcome::Value) {
      if (*next.value == KeyframeCommand::Stop) return false;
      // The next wait counts from here: a second start at 100 ms uses up the 250 ms step, so the
      // next request comes at about 600 ms.
      continue;  // another start: this step passes without a request
    }
    if (!request_startup_keyframe(state)) return true;
  }
  return true;
}

}  // namespace

bool request_startup_keyframe(StartupKeyframeState& state) {
  // The weak reference yields a strong one, which every path below must release.
  auto* element = static_cast<GstElement*>(g_weak_ref_get(&state.element));
  if (element == nullptr) return false;
  if (!state.first_request_pending) {
    auto* webrtcbin = static_cast<GstElement*>(g_weak_ref_get(&state.webrtcbin));
    bool connected = webrtcbin != nullptr && is_connected(webrtcbin);
    if (webrtcbin != nullptr) gst_object_unref(webrtcbin);
    if (!connected) {
      gst_object_unref(element);
      return false;
    }
  }
  bool first = state.first_request_pending;
  // Cleared once per worker, not per burst, so a later burst gets neither the waiver nor the
  // NewViewer exemption.
  state.first_request_pending = false;
  if (first && state.waiver) state.waiver->waive_once();
  request_keyframe(element, first ? KeyframeAsker::NewViewer : KeyframeAsker::Stream);
  gst_object_unref(element);
  // Also true when the process limit held the request back; the burst goes on regardless.
  return true;
}

void run_startup_keyframe_worker(StartupKeyframeState& state) {
  for (;;) {
    auto command = state.commands->pop();
    if (!command || *command == KeyframeCommand::Stop) return;
    if (!run_burst(state)) return;
  }
}

Result<StartupKeyframeWorker> StartupKeyframeWorker::spawn(GstElement* element, GstElement* webrtcbin,
                                                           std::shared_ptr<KeyUnitWaiver> waiver,
                                                           std::array<std::chrono::milliseconds, 3> waits) {
  auto state = std::make_unique<StartupKeyframeState>();
  state->commands = std::make_shared<KeyframeCommands>();
  state->waits = waits;
  state->waiver = std::move(waiver);
  // A GWeakRef must stay at one address, so the state lives on the heap and only its pointer moves
  // into the thread.
  g_weak_ref_init(&state->element, element);
  g_weak_ref_init(&state->webrtcbin, webrtcbin);
  StartupKeyframeWorker worker;
  worker.commands_ = state->commands;
  try {
    worker.thread_ = std::thread([state = std::move(state)]() mutable {
      set_current_thread_name("startup-keyframes");
      run_startup_keyframe_worker(*state);
      g_weak_ref_clear(&state->element);
      g_weak_ref_clear(&state->webrtcbin);
    });
  } catch (const std::system_error& e) {
    return fail(system_error("failed to spawn startup keyframe worker", e.code().value()));
  }
  return worker;
}

void StartupKeyframeWorker::stop() {
  if (commands_) {
    // Wakes the worker from either kind of wait, so the join need not sit out the burst. A second
    // stop() finds no queue and no thread, and does nothing.
    commands_->push(KeyframeCommand::Stop);
    commands_->close();
    commands_.reset();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace tandor::engine::host
