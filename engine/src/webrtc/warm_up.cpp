#include "engine/src/webrtc/warm_up.hpp"

#include <gst/gst.h>

#include <system_error>

#include "common/thread_name.hpp"

namespace tandor::engine::webrtc {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopDeadline = 2s;

void run(const std::shared_ptr<WarmUp::State>& state, const std::string& name, const std::vector<WarmUp::Step>& steps) {
  set_current_thread_name(name);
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
  if (!thread_.joinable()) return;
  if (wait_done(kStopDeadline)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool WarmUp::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->done; });
}

// Every DTLS transport of a process shares one certificate, which the first decoder element
// generates; later ones only take it.
void prepare_dtls_certificate() {
  if (GstElement* decoder = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(gst_object_ref_sink(decoder));
}

}  // namespace tandor::engine::webrtc
