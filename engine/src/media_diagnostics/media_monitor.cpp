/*
 * Runs the periodic diagnostics thread of one webrtcbin. start_media_monitor fills a MonitorState
 * and moves it into the thread, which sleeps on a condition variable between ticks; the returned
 * handle shares only the stop state with it. In a tick the thread takes a strong reference to the
 * element, writes the counters if there are some, and asks for statistics. Stopping clears the
 * running flag, wakes the thread and joins it.
 */
#include "engine/src/media_diagnostics/media_monitor.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/output.hpp"
#include "common/thread_name.hpp"
#include "engine/src/media_diagnostics/webrtc_stats.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"

namespace tandor::engine {

// The stop channel and the flag that outstanding statistics requests also hold.
struct MediaMonitor::Shared {
  // Guards `stopped`, the predicate of the condition variable. `running` is a separate atomic
  // because statistics requests hold it without this mutex.
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stopped = false;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

namespace {

// Everything the thread needs, owned by the thread alone. It cannot be copied because GLib tracks
// a GWeakRef by its address, which is also why it travels inside a unique_ptr.
struct MonitorState {
  std::shared_ptr<MediaMonitor::Shared> shared;
  std::string role;
  GWeakRef webrtcbin;
  std::shared_ptr<std::atomic<bool>> stats_in_flight = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MediaProgressCounters> counters;
  WindowResponsiveCheck window_check;
  std::chrono::milliseconds tick_period;

  MonitorState() { g_weak_ref_init(&webrtcbin, nullptr); }
  MonitorState(const MonitorState&) = delete;
  MonitorState& operator=(const MonitorState&) = delete;
  ~MonitorState() { g_weak_ref_clear(&webrtcbin); }
};

// True when the wait ended by the period, false on a stop.
bool wait_for_tick(MediaMonitor::Shared& shared, std::chrono::milliseconds period) {
  std::unique_lock lock(shared.mutex);
  // The predicate is tested before sleeping and after each wake-up, so a stop requested earlier
  // ends the wait at once and a spurious wake-up does not count as a tick.
  return !shared.stop_requested.wait_for(lock, period, [&] { return shared.stopped; });
}

void emit_media_progress(const MonitorState& state) {
  std::optional<bool> ui_responsive;
  if (state.window_check) ui_responsive = state.window_check();
  emit_serialized_event("media-progress", state.role,
                        media_progress_payload(*state.counters, std::chrono::steady_clock::now(), ui_responsive));
}

// At most one request is outstanding: an unanswered one holds back every later tick's request.
void request_stats(MonitorState& state, GstElement* webrtcbin) {
  // exchange tests and sets the flag in one step: if it was already true, the earlier request is
  // still unanswered and this tick sends none.
  if (state.stats_in_flight->exchange(true)) return;
  GstPromise* promise = new_webrtc_stats_promise(StatsRequest{state.role, state.shared->running, state.stats_in_flight});
  // A null pad asks for the statistics of the whole element. The cast is needed because the call
  // is variadic and must receive a pointer-sized argument.
  g_signal_emit_by_name(webrtcbin, "get-stats", static_cast<GstPad*>(nullptr), promise);
  gst_promise_unref(promise);
}

void monitor_media_progress(std::unique_ptr<MonitorState> state) {
  set_current_thread_name("media-monitor");
  while (wait_for_tick(*state->shared, state->tick_period)) {
    // stop() clears `running` before it takes the mutex, so a wait that times out in between still
    // ends here without another tick.
    if (!state->shared->running->load()) return;
    // The strong reference keeps the element alive for the rest of this tick and is released at
    // its end, so the monitor does not hold the element while it sleeps.
    auto* webrtcbin = static_cast<GstElement*>(g_weak_ref_get(&state->webrtcbin));
    if (webrtcbin == nullptr) return;
    if (state->counters) emit_media_progress(*state);
    request_stats(*state, webrtcbin);
    gst_object_unref(webrtcbin);
  }
}

}  // namespace

MediaMonitor::MediaMonitor(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

MediaMonitor& MediaMonitor::operator=(MediaMonitor&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined first: assigning to a std::thread that is still joinable
    // terminates the process.
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

MediaMonitor::~MediaMonitor() { stop(); }

void MediaMonitor::stop() {
  // A handle that was moved from or already stopped has no shared state, which makes a repeated
  // stop harmless.
  if (!shared_) return;
  shared_->running->store(false);
  {
    // Setting the flag under the mutex keeps the notification from falling between the thread's
    // test of the predicate and its sleep, where it would be missed until the period ran out.
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->stop_requested.notify_all();
  // A thread that already ended by itself is still joinable and has to be joined too.
  if (thread_.joinable()) thread_.join();
  shared_.reset();
}

std::optional<MediaMonitor> start_media_monitor(GstElement* webrtcbin, std::string role,
                                                std::shared_ptr<MediaProgressCounters> counters,
                                                WindowResponsiveCheck window_check) {
  return start_media_monitor(webrtcbin, std::move(role), std::move(counters), std::move(window_check),
                             MediaMonitorOptions{});
}

std::optional<MediaMonitor> start_media_monitor(GstElement* webrtcbin, std::string role,
                                                std::shared_ptr<MediaProgressCounters> counters,
                                                WindowResponsiveCheck window_check, MediaMonitorOptions options) {
  if (!media_diagnostics_enabled()) return std::nullopt;
  auto shared = std::make_shared<MediaMonitor::Shared>();
  auto state = std::make_unique<MonitorState>();
  state->shared = shared;
  state->role = std::move(role);
  // The weak reference is taken before the thread starts, while the caller's pointer is still
  // valid.
  g_weak_ref_set(&state->webrtcbin, webrtcbin);
  state->counters = std::move(counters);
  state->window_check = std::move(window_check);
  state->tick_period = options.tick_period;
  std::thread thread;
  try {
    thread = std::thread(monitor_media_progress, std::move(state));
  } catch (const std::system_error& error) {
    // A session that cannot even start a thread has no way to carry on.
    output::err_line(fmt::format("[media-diagnostics] could not start the media monitor: {}", error.what()));
    std::abort();
  }
  return MediaMonitor(std::move(shared), std::move(thread));
}

void stop_media_monitor(std::optional<MediaMonitor>& monitor) { monitor.reset(); }

}  // namespace tandor::engine
