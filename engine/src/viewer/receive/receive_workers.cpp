/*
 * Runs the receive side's two polling threads and keeps the record through which a run's owner
 * ends them. A start function hands a body to `WorkerThread::spawn`, and that body loops on
 * `StopSignal::wait_for`, so one wait is both its timer and its exit. Separately, a branch builder
 * takes a claim, builds, and then commits a worker into `ReceiveWorkerState` or drops the claim.
 * `join_receive_workers` closes the record to new claims, waits for the open ones and stops what
 * they left. Stopping a worker can block, so live handles leave the record under its mutex but are
 * stopped outside it.
 */
#include "engine/src/viewer/receive/receive_workers.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "common/output.hpp"
#include "common/thread_name.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/viewer/receive/receive_dispatch.hpp"

namespace tandor::engine::viewer {

// The flag changes under the mutex that a waiter holds between its check and its sleep. Set
// without it, a raise could fall into that gap, and the waiter would sleep out its whole interval.
void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
}

// The predicate is also checked before sleeping, so a signal raised earlier returns true at once,
// and a spurious wake-up goes back to waiting. False means the interval ran out, which the workers
// take as their next tick.
bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return raised_; });
}

WorkerThread::~WorkerThread() {
  // Every owner joins before it lets go; this only keeps a forgotten thread from terminating us.
  if (thread_.joinable()) (void)join_worker_thread(*this, "worker", join_deadline());
}

// `Outcome` is shared between the handle and the thread, so a thread that was detached after a
// missed deadline can still record its end once the handle is gone.
Result<WorkerThread> WorkerThread::spawn(std::string thread_name, std::move_only_function<void()> body) {
  WorkerThread worker;
  worker.outcome_ = std::make_shared<Outcome>();
  auto outcome = worker.outcome_;
  try {
    worker.thread_ = std::thread([name = std::move(thread_name), body = std::move(body), outcome]() mutable {
      set_current_thread_name(name);
      std::optional<std::string> panic;
      // An exception that escapes a std::thread body calls std::terminate, so it is turned into
      // text here.
      try {
        body();
      } catch (const std::exception& e) {
        panic = e.what();
      } catch (...) {
        panic = "unknown panic payload";
      }
      // The message and `finished` change under one lock: a joiner that sees `finished` also sees
      // the message.
      std::lock_guard lock(outcome->mutex);
      outcome->panic = std::move(panic);
      outcome->finished = true;
      outcome->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(Error(e.what()));
  }
  return worker;
}

// std::thread has no timed join, so the wait is on `finished` and the real join follows once the
// body is over. A handle that is empty, moved from or already joined returns at once, which is
// what makes repeated stops harmless.
std::optional<Error> join_worker_thread(WorkerThread& thread, std::string_view worker_name,
                                        std::chrono::steady_clock::time_point deadline) {
  if (!thread.thread_.joinable()) return std::nullopt;
  std::optional<std::string> panic;
  {
    std::unique_lock lock(thread.outcome_->mutex);
    if (!thread.outcome_->ended.wait_until(lock, deadline, [&] { return thread.outcome_->finished; })) {
      lock.unlock();
      // Destroying a joinable std::thread terminates the process. Detaching also leaves the handle
      // unjoinable, so its destructor does not wait a second time.
      thread.thread_.detach();
      return Error(std::string(worker_name) + " did not stop in time");
    }
    panic = thread.outcome_->panic;
  }
  thread.thread_.join();
  if (panic) return Error(std::string(worker_name) + " panicked: " + *panic);
  return std::nullopt;
}

// Audio control worker.

namespace {

// Mute yields 0.0 without touching `volume`, so unmuting returns to the slider's level. Nothing is
// returned while another thread holds the lock.
std::optional<double> target_level(overlay::OverlayState& state) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return state.muted ? 0.0 : state.volume;
}

void run_audio_control_worker(GstPtr<GstElement> volume, std::weak_ptr<overlay::OverlayState> weak_state,
                              double applied, std::shared_ptr<StopSignal> stop) {
  while (!stop->wait_for(kAudioControlInterval)) {
    // The strong reference lasts for one tick, so the worker does not keep the overlay state alive
    // across its waits; once the state is gone, the thread ends by itself.
    std::shared_ptr<overlay::OverlayState> state = weak_state.lock();
    if (!state) return;
    std::optional<double> target = target_level(*state);
    if (!target) continue;  // the window holds the lock: the next tick catches up
    // The property is written on a change only: with 0.8 applied, a mute writes 0.0 once, and
    // later ticks find no difference until the unmute writes 0.8 again.
    if (std::fabs(*target - applied) > std::numeric_limits<double>::epsilon()) {
      g_object_set(volume.get(), "volume", *target, nullptr);
      applied = *target;
    }
  }
}

}  // namespace

AudioControlWorker::AudioControlWorker(std::shared_ptr<StopSignal> stop, WorkerThread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

// The old worker has to be stopped first, because move-assigning over a joinable std::thread
// terminates the process. The self-check keeps an assignment to itself from stopping its own
// worker.
AudioControlWorker& AudioControlWorker::operator=(AudioControlWorker&& other) noexcept {
  if (this != &other) {
    if (auto error = stop()) output::err_line("[webrtc] audio control shutdown failed: " + error->full());
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

AudioControlWorker::~AudioControlWorker() {
  if (auto error = stop()) output::err_line("[webrtc] audio control shutdown failed: " + error->full());
}

// `stop_` is null after a move or an earlier stop, and the thread is then unjoinable too, so the
// call falls through without an error.
std::optional<Error> AudioControlWorker::stop(std::chrono::steady_clock::time_point deadline) {
  if (stop_) stop_->raise();
  stop_.reset();
  return join_worker_thread(thread_, "audio control worker", deadline);
}

// `initial_level` seeds the worker's idea of what is applied, so the element must already have
// that level: the worker writes nothing until the target moves away from it.
std::optional<AudioControlWorker> start_audio_control_worker(GstElement* volume, double initial_level,
                                                             const std::string& role,
                                                             const std::shared_ptr<overlay::OverlayState>& state) {
  auto stop = std::make_shared<StopSignal>();
  std::weak_ptr<overlay::OverlayState> weak_state = state;
  auto body = [volume = share(volume), weak_state, initial_level, stop]() mutable {
    run_audio_control_worker(std::move(volume), weak_state, initial_level, stop);
  };
  auto thread = WorkerThread::spawn(role + "-audio-control", std::move(body));
  if (!thread) {
    output::err_line("[" + role + "] audio controls disabled: failed to spawn audio control worker");
    return std::nullopt;
  }
  return AudioControlWorker(std::move(stop), std::move(*thread));
}

// Incoming bitrate worker.

std::optional<std::uint32_t> incoming_kbps(std::uint64_t bytes, double seconds) {
  // The negated comparison also turns away NaN. As an example, 125,000 bytes over 1 s give 1000
  // kbit/s; 50 bytes over 1 s are 0.4 and round to a present value of 0, not to nothing.
  if (bytes == 0 || !(seconds > 0.0)) return std::nullopt;
  double kbps = std::round(static_cast<double>(bytes) * 8.0 / seconds / 1000.0);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Converting a double beyond the target's range to an integer is undefined, so the clamp comes
  // before the cast.
  if (kbps >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(kbps);
}

namespace {

// Called on the pad's streaming thread for each buffer, hence an atomic counter and no lock; the
// buffer passes on unchanged.
GstPadProbeReturn count_incoming_bytes(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& counter = *static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) counter->fetch_add(gst_buffer_get_size(buffer));
  return GST_PAD_PROBE_OK;
}

void release_counter(gpointer data) {
  delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
}

// A reading that meets a held lock is dropped. Its bytes have already left the counter, so the
// next reading is not inflated by them.
void publish_kbps(overlay::OverlayState& state, std::uint32_t kbps) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (lock.owns_lock()) state.incoming_kbps = kbps;
}

void run_bitrate_meter(std::shared_ptr<std::atomic<std::uint64_t>> counter,
                       std::weak_ptr<overlay::OverlayState> weak_state, std::shared_ptr<StopSignal> stop) {
  auto previous = std::chrono::steady_clock::now();
  while (!stop->wait_for(kBitrateInterval)) {
    auto now = std::chrono::steady_clock::now();
    // Dividing by the measured time, not the nominal interval, keeps a late tick correct: 137,500
    // bytes over 1.1 s still give 1000 kbit/s.
    double seconds = std::chrono::duration<double>(now - previous).count();
    previous = now;
    // Reading and zeroing are one atomic step, so bytes counted by the probe in between are not
    // lost.
    std::uint64_t bytes = counter->exchange(0);
    std::shared_ptr<overlay::OverlayState> state = weak_state.lock();
    if (!state) return;
    if (auto kbps = incoming_kbps(bytes, seconds)) publish_kbps(*state, *kbps);
  }
}

}  // namespace

IncomingBitrateWorker::IncomingBitrateWorker(std::shared_ptr<StopSignal> stop, GstPad* pad, gulong probe,
                                             WorkerThread thread)
    : stop_(std::move(stop)), probe_(probe), thread_(std::move(thread)) {
  g_weak_ref_init(&pad_, pad);
}

// GObject keeps track of a GWeakRef by its address, so it cannot be moved as plain bytes; the new
// one is initialised in its own place. The strong reference from `g_weak_ref_get` keeps the pad
// alive until then. Zeroing the source's probe id keeps its destructor from removing the probe.
IncomingBitrateWorker::IncomingBitrateWorker(IncomingBitrateWorker&& other) noexcept
    : stop_(std::move(other.stop_)), probe_(std::exchange(other.probe_, 0)), thread_(std::move(other.thread_)) {
  GstPad* pad = static_cast<GstPad*>(g_weak_ref_get(&other.pad_));
  g_weak_ref_init(&pad_, pad);
  if (pad != nullptr) gst_object_unref(pad);
  g_weak_ref_set(&other.pad_, nullptr);
}

// `stop` still reads `pad_`, so the weak reference is cleared after it.
IncomingBitrateWorker::~IncomingBitrateWorker() {
  if (auto error = stop()) output::err_line("[webrtc] incoming bitrate shutdown failed: " + error->full());
  g_weak_ref_clear(&pad_);
}

std::optional<Error> IncomingBitrateWorker::stop(std::chrono::steady_clock::time_point deadline) {
  if (stop_) stop_->raise();
  stop_.reset();
  if (probe_ != 0) {
    // If the pad is already gone, its probe went with it and there is nothing to remove.
    if (auto pad = adopt(static_cast<GstPad*>(g_weak_ref_get(&pad_)))) gst_pad_remove_probe(pad.get(), probe_);
    probe_ = 0;
  }
  return join_worker_thread(thread_, "incoming bitrate worker", deadline);
}

Result<IncomingBitrateWorker> start_incoming_bitrate_worker(GstPad* pad,
                                                            const std::shared_ptr<overlay::OverlayState>& state) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The probe holds its own reference, released by GStreamer when the probe goes.
  auto* held = new std::shared_ptr<std::atomic<std::uint64_t>>(counter);
  gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_incoming_bytes, held, release_counter);
  if (probe == 0) return fail("could not install incoming bitrate probe");
  auto stop = std::make_shared<StopSignal>();
  std::weak_ptr<overlay::OverlayState> weak_state = state;
  auto body = [counter, weak_state, stop] { run_bitrate_meter(counter, weak_state, stop); };
  auto thread = WorkerThread::spawn("incoming-bitrate", std::move(body));
  if (!thread) {
    // Removing the probe also runs `release_counter`, which frees `held`.
    gst_pad_remove_probe(pad, probe);
    return fail(std::move(thread.error()).context("failed to spawn incoming bitrate worker"));
  }
  return IncomingBitrateWorker(std::move(stop), pad, probe, std::move(*thread));
}

// Claims and the join.

std::shared_ptr<ReceiveWorkerState> new_receive_worker_state() { return std::make_shared<ReceiveWorkerState>(); }

ReceiveClaim::ReceiveClaim(std::shared_ptr<ReceiveWorkerState> state, ReceiveKind kind)
    : state_(std::move(state)), kind_(kind) {}

// The source is left without a state, so its destructor ends nothing and the claim is counted down
// once.
ReceiveClaim::ReceiveClaim(ReceiveClaim&& other) noexcept : state_(std::move(other.state_)), kind_(other.kind_) {}

ReceiveClaim::~ReceiveClaim() {
  if (state_) end(false);
}

// An uncommitted end frees the kind for another pad, while a commit leaves it claimed for the rest
// of the run. The lock is released before `state_` is dropped, since that may destroy the mutex.
void ReceiveClaim::end(bool committed) {
  {
    std::lock_guard lock(state_->mutex);
    if (!committed) {
      if (kind_ == ReceiveKind::Audio) state_->audio_claimed = false;
      if (kind_ == ReceiveKind::Video) state_->video_claimed = false;
    }
    state_->builds_in_flight -= 1;
  }
  state_->builds_done.notify_all();
  state_.reset();
}

// Checking and claiming under one lock keeps two pads of the same kind from both winning. The
// count rises under the same lock that guards `accepting`, so the final join sees each claim
// granted before it.
std::optional<ReceiveClaim> claim_receive_kind(const std::shared_ptr<ReceiveWorkerState>& state, ReceiveKind kind) {
  if (kind == ReceiveKind::Ignored) return std::nullopt;
  std::lock_guard lock(state->mutex);
  bool& claimed = kind == ReceiveKind::Audio ? state->audio_claimed : state->video_claimed;
  if (!state->accepting || claimed) return std::nullopt;
  claimed = true;
  state->builds_in_flight += 1;
  return ReceiveClaim(state, kind);
}

void commit_audio_worker(ReceiveClaim claim, AudioBranchHandle handle) {
  // Declared outside the locked block so that a replaced worker is stopped and joined after the
  // mutex is free and the claim has ended.
  std::optional<AudioBranchHandle> previous;
  {
    std::lock_guard lock(claim.state_->mutex);
    previous = std::exchange(claim.state_->audio_worker, std::move(handle));
  }
  claim.end(true);
}

void commit_bitrate_worker(ReceiveClaim claim, std::optional<IncomingBitrateWorker> worker) {
  std::optional<IncomingBitrateWorker> previous;
  {
    std::lock_guard lock(claim.state_->mutex);
    // The worker type has no move assignment, so it is moved out, the emptied shell is destroyed,
    // and the new one is built in place.
    if (claim.state_->bitrate_worker) previous.emplace(std::move(*claim.state_->bitrate_worker));
    claim.state_->bitrate_worker.reset();
    if (worker) claim.state_->bitrate_worker.emplace(std::move(*worker));
  }
  claim.end(true);
}

// The parameter's destructor does the work, ending the claim as uncommitted.
void release_receive_claim(ReceiveClaim claim) { (void)claim; }

std::optional<Error> join_receive_workers(ReceiveWorkerState& state,
                                          std::optional<std::chrono::steady_clock::time_point> until) {
  // One deadline for the whole join: a branch build stuck on a sink, or a worker stuck in a
  // property call, must not hold the end of the run.
  const auto deadline = until.value_or(join_deadline());
  std::optional<IncomingBitrateWorker> bitrate;
  std::optional<AudioBranchHandle> audio;
  std::optional<Error> builds_error;
  {
    std::unique_lock lock(state.mutex);
    // Closed before the wait, so the number of builds can only fall. The wait gives up the mutex,
    // which lets running builds commit, and their workers are picked up below.
    state.accepting = false;
    if (!state.builds_done.wait_until(lock, deadline, [&] { return state.builds_in_flight == 0; })) {
      builds_error = Error("a receive branch was still being built when the run ended");
    }
    if (state.bitrate_worker) bitrate.emplace(std::move(*state.bitrate_worker));
    state.bitrate_worker.reset();
    audio = std::exchange(state.audio_worker, std::nullopt);
  }
  // Both stops share what is left of the deadline: after 1.5 s spent on builds, 0.5 s of the
  // default 2 s remains for the two together.
  std::optional<Error> bitrate_error = bitrate ? bitrate->stop(deadline) : std::nullopt;
  std::optional<Error> audio_error = audio && audio->control ? audio->control->stop(deadline) : std::nullopt;
  return join_errors(join_errors(std::move(builds_error), std::move(bitrate_error)), std::move(audio_error));
}

}  // namespace tandor::engine::viewer
