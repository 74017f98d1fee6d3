#pragma once
// One connection's outgoing queue: whole frames that any connection offers without waiting, and
// that the connection's writer takes all at once, so what gathered during one turn goes out in
// one write. Bounded in count and in bytes, the frames the writer has taken and not yet written
// included: what one client holds in the relay stays within the bounds however it reads. A frame
// that does not fit is refused, never waited for. A nudge tells the writer that the connection's
// roster changed; it is taken with the frames, and the writer sends the roster after them.

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "common/async/channel.hpp"
#include "relay/src/rooms/outgoing_frame.hpp"

namespace tandor::relay {

inline constexpr std::size_t kOutgoingQueueCapacity = 64;

struct OutboxLimits {
  std::size_t frames = kOutgoingQueueCapacity;  // at most kOutgoingQueueCapacity
  std::size_t bytes = 0;                        // payload bytes
};

class Outbox {
 public:
  explicit Outbox(OutboxLimits limits);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Never waits; safe from any thread. On Full or Closed the frame is dropped.
  async::TrySend offer(OutgoingFrame frame);
  // False when the queue is closed.
  bool nudge();

  // The writer's side. `wake` runs, on the offering thread and outside the queue's lock, for the
  // first offer or nudge after take() found nothing; it must only schedule the writer. Set once,
  // before the queue is shared.
  void on_arrival(std::function<void()> wake);
  // Moves the queued frames into `into` in order (as many as fit) and tells whether a nudge came.
  // Nothing taken and no nudge: the next arrival wakes the writer. Taken frames count against the
  // bounds until they are written.
  std::size_t take(std::span<OutgoingFrame> into, bool& nudged);
  // Taken frames are out: `frames` of them, of `bytes` payload bytes.
  void written(std::size_t frames, std::size_t bytes);
  // Refuses further frames and drops the queued ones: the writer has gone.
  void close();

 private:
  void grow();

  const OutboxLimits limits_;
  std::mutex mutex_;
  // Grown as frames wait, up to the limit: most connections have one or two queued at most.
  std::vector<OutgoingFrame> ring_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;       // queued
  std::size_t held_frames_ = 0;  // taken, not yet written
  std::size_t held_bytes_ = 0;
  bool nudged_ = false;
  bool closed_ = false;
  bool armed_ = false;  // the writer waits for the next arrival
  std::function<void()> wake_;
};

}  // namespace tandor::relay
