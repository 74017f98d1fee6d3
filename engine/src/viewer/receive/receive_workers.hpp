#pragma once
// The receive pipeline's two background threads: the audio control worker keeps the audio
// branch's volume in step with the window's slider and mute button, and the incoming bitrate
// worker measures the video RTP bytes once a second for the status pill. Both hold the overlay
// state weakly, only ever try its lock, and stop at once when their handle goes.
// Also the per-run bookkeeping that lets the owner stop them together.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::viewer {

// Raised once by the handle that owns a worker; the worker's wait returns at once.
class StopSignal {
 public:
  void raise();
  // True when the signal was raised before `timeout` ran out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// How long the end of a run waits for the receive side's builds and threads before it goes on
// without them.
inline constexpr std::chrono::milliseconds kReceiveJoinLimit{2000};

inline std::chrono::steady_clock::time_point join_deadline() {
  return std::chrono::steady_clock::now() + kReceiveJoinLimit;
}

// A named thread whose body's escaping exception is kept for the join to report.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) noexcept = default;
  // Joins, or leaves a thread that has not ended within `kReceiveJoinLimit` to end by itself.
  ~WorkerThread();

  // An error when the system refuses the thread.
  static Result<WorkerThread> spawn(std::string thread_name, std::move_only_function<void()> body);

  bool joinable() const { return thread_.joinable(); }

 private:
  friend std::optional<Error> join_worker_thread(WorkerThread& thread, std::string_view worker_name,
                                                std::chrono::steady_clock::time_point deadline);
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::optional<std::string> panic{};
  };
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Joins once the body has ended, waiting until `deadline` at most: "{name} panicked: {message}"
// when the body threw, "{name} did not stop in time" when it was still running (its thread is
// then left to end by itself; it holds only what its body holds).
std::optional<Error> join_worker_thread(WorkerThread& thread, std::string_view worker_name,
                                        std::chrono::steady_clock::time_point deadline);

inline constexpr std::chrono::milliseconds kAudioControlInterval{50};
inline constexpr std::chrono::milliseconds kBitrateInterval{1000};

class AudioControlWorker {
 public:
  AudioControlWorker(std::shared_ptr<StopSignal> stop, WorkerThread thread);
  AudioControlWorker(AudioControlWorker&&) noexcept = default;
  AudioControlWorker& operator=(AudioControlWorker&&) noexcept;
  // Stops and joins; a join error becomes a "[webrtc] audio control shutdown failed" line.
  ~AudioControlWorker();

  // Stops and joins by `deadline`, handing the join error to the caller; later calls do nothing.
  std::optional<Error> stop(std::chrono::steady_clock::time_point deadline = join_deadline());

 private:
  std::shared_ptr<StopSignal> stop_;
  WorkerThread thread_;
};

// Nothing when the thread cannot be started; that is reported on stderr and the branch keeps
// its initial level.
std::optional<AudioControlWorker> start_audio_control_worker(GstElement* volume, double initial_level,
                                                             const std::string& role,
                                                             const std::shared_ptr<overlay::OverlayState>& state);

// The rate of `bytes` seen over `seconds`, in kbit/s rounded half away from zero and clamped
// to 32 bits; nothing when no bytes arrived or no time passed.
std::optional<std::uint32_t> incoming_kbps(std::uint64_t bytes, double seconds);

class IncomingBitrateWorker {
 public:
  IncomingBitrateWorker(std::shared_ptr<StopSignal> stop, GstPad* pad, gulong probe, WorkerThread thread);
  IncomingBitrateWorker(IncomingBitrateWorker&&) noexcept;
  IncomingBitrateWorker& operator=(IncomingBitrateWorker&&) = delete;
  // Stops, removes the probe and joins; a join error becomes a "[webrtc] incoming bitrate
  // shutdown failed" line.
  ~IncomingBitrateWorker();

  std::optional<Error> stop(std::chrono::steady_clock::time_point deadline = join_deadline());

 private:
  std::shared_ptr<StopSignal> stop_;
  GWeakRef pad_;
  gulong probe_ = 0;
  WorkerThread thread_;
};

Result<IncomingBitrateWorker> start_incoming_bitrate_worker(GstPad* pad,
                                                            const std::shared_ptr<overlay::OverlayState>& state);

// What the audio branch leaves behind for the run's owner.
struct AudioBranchHandle {
  std::optional<AudioControlWorker> control;
};

enum class ReceiveKind { Audio, Video, Ignored };

// One per receive pipeline; every field under `mutex`.
struct ReceiveWorkerState {
  std::mutex mutex;
  std::condition_variable builds_done;  // signalled whenever a claim ends
  std::optional<AudioBranchHandle> audio_worker;
  std::optional<IncomingBitrateWorker> bitrate_worker;
  std::uint64_t builds_in_flight = 0;
  bool accepting = true;
  bool audio_claimed = false;
  bool video_claimed = false;
};

// The right to build one kind's branch. Ends exactly once: by a commit, by a release, or,
// uncommitted, when it is dropped.
class ReceiveClaim {
 public:
  ReceiveClaim(std::shared_ptr<ReceiveWorkerState> state, ReceiveKind kind);
  ReceiveClaim(ReceiveClaim&& other) noexcept;
  ReceiveClaim& operator=(ReceiveClaim&&) = delete;
  ~ReceiveClaim();

  ReceiveKind kind() const { return kind_; }

 private:
  friend void commit_audio_worker(ReceiveClaim claim, AudioBranchHandle handle);
  friend void commit_bitrate_worker(ReceiveClaim claim, std::optional<IncomingBitrateWorker> worker);
  void end(bool committed);

  std::shared_ptr<ReceiveWorkerState> state_;
  ReceiveKind kind_;
};

// Nothing when the run no longer accepts branches or the kind is already claimed.
std::optional<ReceiveClaim> claim_receive_kind(const std::shared_ptr<ReceiveWorkerState>& state, ReceiveKind kind);
void commit_audio_worker(ReceiveClaim claim, AudioBranchHandle handle);
// An empty worker also replaces what the record held.
void commit_bitrate_worker(ReceiveClaim claim, std::optional<IncomingBitrateWorker> worker);
void release_receive_claim(ReceiveClaim claim);

}  // namespace tandor::engine::viewer
