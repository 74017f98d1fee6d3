#include "common/line_ring.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/thread_name.hpp"

namespace tandor::output {
namespace {

constexpr auto kStopDeadline = std::chrono::seconds(1);

struct Slot {
  std::string line;
  std::uint64_t dropped_before = 0;  // lines lost between the previous slot and this one
};

}  // namespace

// Owned jointly by the ring and its thread, so a thread left stuck in a write stays valid.
struct LineRing::Shared {
  Shared(LineRingLimits limits, Write write)
      : limits(limits), write(std::move(write)), ring(std::max<std::size_t>(limits.lines, 1)) {}

  const LineRingLimits limits;
  const Write write;
  mutable std::mutex mutex;
  std::condition_variable wake;      // a line was queued or lost, or stop was asked
  std::condition_variable idle;      // a write ended
  std::condition_variable finished;  // the thread is done
  // Slots are reused, so a line's buffer is the only allocation queueing makes.
  std::vector<Slot> ring;
  std::size_t head = 0;
  std::size_t size = 0;
  std::size_t bytes = 0;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_since_last = 0;  // lost after the newest queued line
  bool writing = false;
  bool stop = false;
  bool done = false;
};

std::string dropped_lines_notice(std::uint64_t dropped) {
  return fmt::format("[output] {} {} dropped: the output was not read in time", dropped,
                     dropped == 1 ? "line" : "lines");
}

Result<std::shared_ptr<LineRing>> LineRing::start(std::string thread_name, LineRingLimits limits, Write write) {
  auto shared = std::make_shared<Shared>(limits, std::move(write));
  try {
    std::thread thread([shared, thread_name] { write_queued_lines(*shared, thread_name); });
    return std::shared_ptr<LineRing>(new LineRing(std::move(shared), std::move(thread)));
  } catch (const std::system_error& e) {
    return fail(Error(fmt::format("could not start the {} thread", thread_name)).caused_by(Error(e.what())));
  }
}

LineRing::LineRing(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

LineRing::~LineRing() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_one();
  const bool done = shared_->finished.wait_for(lock, kStopDeadline, [this] { return shared_->done; });
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool LineRing::push(std::string line) {
  line += '\n';
  {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    if (s.size == s.ring.size() || s.bytes + line.size() > s.limits.bytes) {
      ++s.dropped;
      ++s.dropped_since_last;
      return false;
    }
    Slot& slot = s.ring[(s.head + s.size) % s.ring.size()];
    s.bytes += line.size();
    slot.line = std::move(line);
    slot.dropped_before = std::exchange(s.dropped_since_last, 0);
    ++s.size;
  }
  shared_->wake.notify_one();
  return true;
}

bool LineRing::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, limit, [this] {
    return shared_->size == 0 && shared_->dropped_since_last == 0 && !shared_->writing;
  });
}

std::uint64_t LineRing::dropped_lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

// Writes lines until stop is asked and nothing is left. The lock is never held during a write,
// so a blocked reader stalls only this thread.
void LineRing::write_queued_lines(Shared& s, const std::string& thread_name) {
  set_current_thread_name(thread_name);
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return s.size > 0 || s.dropped_since_last > 0 || s.stop; });
    if (s.size == 0 && s.dropped_since_last == 0) break;
    std::string line;
    std::uint64_t gap = 0;
    if (s.size > 0) {
      Slot& slot = s.ring[s.head];
      line = std::move(slot.line);
      gap = slot.dropped_before;
      s.head = (s.head + 1) % s.ring.size();
      --s.size;
      s.bytes -= line.size();
    } else {
      gap = std::exchange(s.dropped_since_last, 0);
    }
    s.writing = true;
    lock.unlock();
    if (gap > 0) s.write(dropped_lines_notice(gap) + '\n');
    if (!line.empty()) s.write(line);
    lock.lock();
    s.writing = false;
    s.idle.notify_all();
  }
  s.done = true;
  s.finished.notify_all();
}

}  // namespace tandor::output
