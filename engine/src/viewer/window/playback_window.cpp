#include "engine/src/viewer/window/playback_window.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "common/output.hpp"
#include "common/thread_name.hpp"
#include "platform/desktop/animation_setting.hpp"
#include "engine/src/viewer/window/window_thread.hpp"

namespace tandor::engine::viewer {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::chrono::seconds kJoinDeadline{5};

struct PlaybackWindow::Impl {
  PlaybackWindowHandles handles;
  std::shared_ptr<WindowShutdownSignal> shutdown;
  std::optional<pthread_t> thread;
  std::shared_ptr<std::atomic<bool>> panicked;
  std::shared_ptr<OneShot<WindowCleanupResult>> completion;
  std::optional<WindowCleanupResult> report;
  std::optional<WindowJoinState> join_state;
};

namespace {

void* window_thread_main(void* raw) {
  std::unique_ptr<WindowThreadStart> start(static_cast<WindowThreadStart*>(raw));
  set_current_thread_name(kWindowThreadName);
  try {
    run_viewer_window_thread(*start);
  } catch (...) {
    // Reported when the owner joins; the completion channel closes without a report.
    start->panicked->store(true);
  }
  return nullptr;
}

timespec realtime_deadline(SteadyTime deadline) {
  const auto left = std::max(deadline - std::chrono::steady_clock::now(), SteadyTime::duration{0});
  const auto at = std::chrono::system_clock::now().time_since_epoch() + left;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds);
  return {static_cast<std::time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

SteadyTime join_deadline() {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (now > SteadyTime::max() - kJoinDeadline) return now;
  return now + kJoinDeadline;
}

// Waits for the thread itself once its report (or its end) is known.
WindowJoinState wait_for_thread(PlaybackWindow::Impl& impl, std::string_view phase, SteadyTime deadline) {
  const timespec until = realtime_deadline(deadline);
  const int rc = pthread_timedjoin_np(*impl.thread, nullptr, &until);
  if (rc == ETIMEDOUT) return Pending{};
  if (rc != 0) return ThreadWaitFailed{rc};
  impl.thread.reset();
  if (impl.panicked->load()) {
    output::err_line("[window] playback worker panicked during " + std::string(phase));
    return Joined{WorkerPanicked{}};
  }
  return Joined{impl.report.value_or(std::nullopt)};
}

WindowJoinState join_window_thread(PlaybackWindow::Impl& impl, std::string_view phase, SteadyTime deadline) {
  if (pthread_equal(pthread_self(), *impl.thread)) return SelfJoin{};
  if (!impl.report) {
    auto received = impl.completion->receive_until(deadline);
    if (std::holds_alternative<OneShot<WindowCleanupResult>::TimedOut>(received)) return Pending{};
    if (std::holds_alternative<OneShot<WindowCleanupResult>::Closed>(received)) {
      if (!impl.panicked->load()) return CompletionDisconnected{};
    } else {
      impl.report = std::get<WindowCleanupResult>(std::move(received));
    }
  }
  return wait_for_thread(impl, phase, deadline);
}

WindowJoinState join_and_keep(PlaybackWindow::Impl& impl, std::string_view phase) {
  WindowJoinState state = join_window_thread(impl, phase, join_deadline());
  impl.join_state = state;
  return state;
}

void join_overlay_redraw_worker(OverlayRedrawSlot& slot) {
  std::function<void()> stop;
  {
    std::lock_guard lock(slot.mutex);
    stop = std::exchange(slot.stop, nullptr);
  }
  if (stop) stop();
}

void signal_window_shutdown(PlaybackWindow::Impl& impl) {
  join_overlay_redraw_worker(*impl.handles.redraw_worker);
  WindowJoinState outcome = CompletionDisconnected{};
  if (impl.thread) {
    if (pthread_equal(pthread_self(), *impl.thread)) {
      outcome = SelfJoin{};
    } else {
      impl.handles.window_record->open = false;
      impl.shutdown->request();
      outcome = join_and_keep(impl, "shutdown");
    }
  } else if (impl.join_state) {
    outcome = *impl.join_state;
  }
  if (!joined_cleanly(outcome)) abort_on_cleanup_failure("shutdown", outcome);
}

PlaybackWindowHandles new_handles(bool monitor, std::uint32_t cascade) {
  auto stage_state = std::make_shared<ConnectionStageState>();
  const bool animations = platform::AnimationSetting().enabled();
  auto overlay_state =
      overlay::new_overlay_state(monitor, cascade, animations, stage_state, system_clock().monotonic_now());
  return {std::make_shared<ViewerWindowRecord>(), std::move(overlay_state), std::move(stage_state),
          std::make_shared<OverlayRedrawSlot>()};
}

}  // namespace

PlaybackWindow::PlaybackWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PlaybackWindow::PlaybackWindow(PlaybackWindow&&) noexcept = default;

PlaybackWindow& PlaybackWindow::operator=(PlaybackWindow&& other) noexcept {
  if (this != &other) {
    if (impl_) signal_window_shutdown(*impl_);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

PlaybackWindow::~PlaybackWindow() {
  if (impl_) signal_window_shutdown(*impl_);
}

const PlaybackWindowHandles& PlaybackWindow::handles() const { return impl_->handles; }

bool PlaybackWindow::open() const { return impl_->handles.window_record->open.load(); }

Result<PlaybackWindow> start_playback_window(const std::string& title, bool monitor, std::uint32_t cascade,
                                             std::int32_t width, std::int32_t height) {
  auto impl = std::make_unique<PlaybackWindow::Impl>();
  impl->handles = new_handles(monitor, cascade);
  impl->shutdown = std::make_shared<WindowShutdownSignal>();
  if (auto error = impl->shutdown->open()) return fail(system_error("could not create the window's shutdown event", *error));
  impl->panicked = std::make_shared<std::atomic<bool>>(false);
  impl->completion = std::make_shared<OneShot<WindowCleanupResult>>();
  auto startup = std::make_shared<OneShot<StartupReport>>();

  auto start = std::make_unique<WindowThreadStart>(WindowThreadStart{
      title, monitor, cascade, width, height, impl->handles, impl->shutdown, OneShot<StartupReport>::Sender(startup),
      OneShot<WindowCleanupResult>::Sender(impl->completion), impl->panicked});
  pthread_t thread{};
  if (const int rc = pthread_create(&thread, nullptr, window_thread_main, start.get()); rc != 0) {
    return fail(system_error("could not start the window thread", rc));
  }
  start.release();  // the thread owns it now
  impl->thread = thread;

  auto received = startup->receive();
  if (auto* report = std::get_if<StartupReport>(&received)) {
    if (*report) return PlaybackWindow(std::move(impl));
    WindowJoinState joined = join_and_keep(*impl, "startup failure");
    if (!joined_cleanly(joined)) abort_on_cleanup_failure("startup failure", joined);
    return fail(report->error());
  }
  WindowJoinState joined = join_and_keep(*impl, "startup disconnect");
  if (!joined_cleanly(joined)) abort_on_cleanup_failure("startup disconnect", joined);
  return fail("window thread died before it was ready");
}

bool window_responsive(ViewerWindowRecord& record) {
  std::lock_guard lock(record.mutex);
  if (!record.window || !record.ping) return false;
  return record.ping(std::chrono::milliseconds(250));
}

Result<PlaybackWindow> open_viewer_window(ViewerProfile profile, std::uint32_t cascade) {
  if (profile == ViewerProfile::Monitor) return start_playback_window("tandor - viewer", true, cascade, 480, 270);
  return start_playback_window("tandor - viewer", false, cascade, 1280, 720);
}

}  // namespace tandor::engine::viewer
