#pragma once
// The owner's handle of one background worker. Stopping is two-phase: a stop request that never
// blocks (cancel flag, stamped instant, wake signal), and later a join bounded by the kind's limit.
// Handles are owned and released on the UI thread; the worker only reads its cancel flag, posts
// its results and waits on its wake receiver.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/clock.hpp"
#include "tray/src/background/result_channel.hpp"
#include "tray/src/background/wake_signal.hpp"
#include "tray/src/background/worker_deadline.hpp"
#include "tray/src/background/worker_thread.hpp"

namespace tandor::tray {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What a kind of worker is called in its deadline and panic lines, and how it is stopped.
struct WorkerKind {
  std::string_view label;
  std::chrono::seconds limit;
  bool stop_instant = true;  // stamps the instant of its first stop request
  bool wake = false;         // is given a wake signal
};

inline constexpr WorkerKind kPickerWorker{"picker", std::chrono::seconds(5)};
inline constexpr WorkerKind kAvatarWorker{"avatar fetch", std::chrono::seconds(35)};
inline constexpr WorkerKind kFriendAvatarWorker{"friend avatar fetch", std::chrono::seconds(35), false};
inline constexpr WorkerKind kPresenceWorker{"presence poll", std::chrono::seconds(35), true, true};
inline constexpr WorkerKind kFriendActionsWorker{"presence poll", std::chrono::seconds(35)};
inline constexpr WorkerKind kTroubleshootWorker{"troubleshoot worker", std::chrono::seconds(5)};
inline constexpr WorkerKind kTroubleshootUploadWorker{"troubleshoot upload worker", std::chrono::seconds(20)};
inline constexpr WorkerKind kUpdateWorker{"update", std::chrono::seconds(40), false};

// What a worker body is given: its cancel flag, its result sender, and its wake receiver when
// its kind has one.
template <class T>
struct WorkerContext {
  CancelFlag cancel;
  ResultSender<T> results;
  std::optional<WakeReceiver> wake;

  bool cancelled() const { return cancel->load(std::memory_order_acquire); }
};

template <class T>
struct WorkerHandle {
  CancelFlag cancel;
  std::optional<Clock::MonotonicTime> stop_requested_at;
  std::optional<WakeSender> wake;
  ResultReceiver<T> results;
  std::optional<WorkerThread> thread;

  bool cancelled() const { return cancel->load(std::memory_order_acquire); }
  // The thread has ended (returned or by an exception) or has already been joined.
  bool finished() const { return !thread || thread->finished(); }
};

// Starts `body` on an unnamed thread and gives back its handle.
template <class T>
WorkerHandle<T> start_worker(const WorkerKind& kind, std::function<void(WorkerContext<T>)> body) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_result_channel<T>();
  std::optional<WakeSender> wake_sender;
  std::optional<WakeReceiver> wake_receiver;
  if (kind.wake) {
    auto [s, r] = make_wake_signal();
    wake_sender.emplace(std::move(s));
    wake_receiver.emplace(std::move(r));
  }
  WorkerContext<T> context{cancel, std::move(sender), std::move(wake_receiver)};
  WorkerThread thread = start_worker_thread([body = std::move(body), context = std::move(context)]() mutable {
    body(std::move(context));
  });
  return WorkerHandle<T>{std::move(cancel), std::nullopt, std::move(wake_sender), std::move(receiver),
                         std::move(thread)};
}

// Sets the cancel flag, stamps the first stop request's instant, and fires the wake signal once.
// Never waits.
template <class T>
void request_worker_stop(WorkerHandle<T>& handle, const Clock& clock = system_clock()) {
  handle.cancel->store(true, std::memory_order_release);
  if (!handle.stop_requested_at) handle.stop_requested_at = clock.monotonic_now();
  if (auto wake = std::exchange(handle.wake, std::nullopt)) wake->send();
}

template <class T>
void request_worker_stop(std::optional<WorkerHandle<T>>& handle, const Clock& clock = system_clock()) {
  if (handle) request_worker_stop(*handle, clock);
}

// For an owner looking at its worker: checks a running worker's stop deadline and leaves it in
// place; joins a finished one (at once) and gives true.
template <class T>
bool reap_finished_worker(WorkerHandle<T>& handle, const WorkerKind& kind, const Clock& clock = system_clock()) {
  if (!handle.thread) return true;
  if (!handle.thread->finished()) {
    check_stop_deadline(kind.stop_instant ? handle.stop_requested_at : std::nullopt, kind.limit, kind.label, clock);
    return false;
  }
  join_worker_with_deadline(std::move(*std::exchange(handle.thread, std::nullopt)), kind.limit, kind.label, clock);
  return true;
}

// Stops and joins the worker within its kind's limit, then empties the field; queued results are
// discarded.
template <class T>
void release_worker(std::optional<WorkerHandle<T>>& field, const WorkerKind& kind, const Clock& clock = system_clock()) {
  if (!field) return;
  WorkerHandle<T>& handle = *field;
  handle.cancel->store(true, std::memory_order_release);
  if (kind.stop_instant && !handle.stop_requested_at) handle.stop_requested_at = clock.monotonic_now();
  if (auto wake = std::exchange(handle.wake, std::nullopt)) wake->send();
  if (auto thread = std::exchange(handle.thread, std::nullopt)) {
    join_worker_with_deadline(std::move(*thread), kind.limit, kind.label, clock);
  }
  field.reset();
}

template <class T>
void drop_picker_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kPickerWorker); }
template <class T>
void drop_avatar_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kAvatarWorker); }
template <class T>
void drop_friend_avatar_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kFriendAvatarWorker); }
template <class T>
void drop_presence_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kPresenceWorker); }
template <class T>
void drop_friend_actions_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kFriendActionsWorker); }
template <class T>
void drop_troubleshoot_worker(std::optional<WorkerHandle<T>>& field) { release_worker(field, kTroubleshootWorker); }
template <class T>
void drop_troubleshoot_upload_worker(std::optional<WorkerHandle<T>>& field) {
  release_worker(field, kTroubleshootUploadWorker);
}

}  // namespace tandor::tray
