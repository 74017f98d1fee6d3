/*
 * Runs a list of steps in order on one thread, which shares a State block with the WarmUp object.
 * The destructor raises `stop`, waits a bounded time for `done`, then joins or detaches. The mutex
 * guards both flags, and the condition variable announces `done`. The functions at the end supply
 * the steps that prepare GStreamer for a peer connection.
 */
#include "engine/src/webrtc/warm_up.hpp"

#include <gst/gst.h>

#include <string_view>
#include <system_error>

#include "common/thread_name.hpp"
#include "engine/src/webrtc/dtls_certificate.hpp"

namespace tandor::engine::webrtc {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopDeadline = 2s;

// The thread's closure owns the state, name and steps, so all three outlive a WarmUp that detached
// it.
void run(const std::shared_ptr<WarmUp::State>& state, const std::string& name, const std::vector<WarmUp::Step>& steps) {
  set_current_thread_name(name);
  for (const auto& step : steps) {
    {
      // Released before the step runs; otherwise the destructor could not set `stop` until a long
      // step ended.
      std::lock_guard lock(state->mutex);
      if (state->stop) break;
    }
    step();
  }
  std::lock_guard lock(state->mutex);
  // Also set after an early stop: it means no further step will run, not that all of them did.
  state->done = true;
  state->changed.notify_all();
}

}  // namespace

WarmUp::WarmUp(std::string thread_name, std::vector<Step> steps) : state_(std::make_shared<State>()) {
  try {
    thread_ = std::thread([state = state_, name = std::move(thread_name), steps = std::move(steps)] { run(state, name, steps); });
  } catch (const std::system_error&) {
    // Without the thread every step simply happens where it is first needed.
    state_->done = true;
  }
}

WarmUp::~WarmUp() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  // There is no thread to wait for when its creation failed.
  if (!thread_.joinable()) return;
  if (wait_done(kStopDeadline)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool WarmUp::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The predicate covers a `done` set before the wait began as well as spurious wake-ups; a
  // timeout gives false.
  return state_->changed.wait_for(lock, limit, [&] { return state_->done; });
}

void load_plugin_of(std::string_view factory_name) {
  // A string_view need not end in a null character, hence the copy.
  GstElementFactory* factory = gst_element_factory_find(std::string(factory_name).c_str());
  if (!factory) return;
  // Loading returns a reference of its own, released separately from the factory's.
  if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) gst_object_unref(loaded);
  gst_object_unref(factory);
}

std::vector<WarmUp::Step> peer_warm_up_steps() {
  return {use_quick_dtls_certificate,
          [] {
            for (std::string_view factory : {"webrtcbin", "rtpbin", "nicesrc", "nicesink"}) load_plugin_of(factory);
          },
          // The SRTP library tests its ciphers when it is first set up, tens of milliseconds.
          [] {
            for (const char* factory : {"dtlssrtpdec", "dtlssrtpenc"}) {
              if (GstElement* element = gst_element_factory_make(factory, nullptr)) {
                // A new element's reference is floating; sinking it first makes the unref a proper
                // final release.
                gst_object_unref(gst_object_ref_sink(element));
              }
            }
          }};
}

}  // namespace tandor::engine::webrtc
