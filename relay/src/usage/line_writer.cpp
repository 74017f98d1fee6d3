#include "relay/src/usage/line_writer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/output.hpp"
#include "common/thread_name.hpp"
#include "relay/src/usage/usage_line.hpp"

namespace tandor::signal::usage {
namespace {

constexpr auto kStopDeadline = std::chrono::seconds(1);

}  // namespace

// Owned jointly by the writer and its thread, so a thread left stuck in a write stays valid.
struct UsageLineWriter::Shared {
  explicit Shared(std::size_t capacity) : ring(std::max<std::size_t>(capacity, 1)) {}

  std::mutex mutex;
  std::condition_variable wake;      // a line was queued, or stop was asked
  std::condition_variable finished;  // the thread is done
  // Slots are reused, so queueing a line never allocates.
  std::vector<std::string> ring;
  std::size_t head = 0;
  std::size_t size = 0;
  std::uint64_t dropped = 0;
  bool stop = false;
  bool done = false;
};

Result<std::shared_ptr<UsageLineWriter>> UsageLineWriter::start(std::size_t capacity) {
  auto shared = std::make_shared<Shared>(capacity);
  try {
    std::thread thread([shared] { write_queued_lines(*shared); });
    return std::shared_ptr<UsageLineWriter>(new UsageLineWriter(std::move(shared), std::move(thread)));
  } catch (const std::system_error& e) {
    return fail(Error("could not start the usage writer thread").caused_by(Error(e.what())));
  }
}

UsageLineWriter::UsageLineWriter(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

UsageLineWriter::~UsageLineWriter() {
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

void UsageLineWriter::print_usage_snapshot(const UsageWindow& window) {
  std::string line = usage_line(window);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->size == shared_->ring.size()) {
      ++shared_->dropped;
      return;
    }
    shared_->ring[(shared_->head + shared_->size) % shared_->ring.size()] = std::move(line);
    ++shared_->size;
  }
  shared_->wake.notify_one();
}

std::uint64_t UsageLineWriter::dropped_lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

// Writes lines until stop is asked and the queue is empty. The queue's lock is never held
// during a write, so a blocked stdout stalls only this thread.
void UsageLineWriter::write_queued_lines(Shared& shared) {
  set_current_thread_name("usage-writer");
  std::string line;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.wake.wait(lock, [&] { return shared.size > 0 || shared.stop; });
    if (shared.size == 0) break;
    line = std::move(shared.ring[shared.head]);
    shared.head = (shared.head + 1) % shared.ring.size();
    --shared.size;
    lock.unlock();
    output::out_line(line);
    lock.lock();
  }
  shared.done = true;
  shared.finished.notify_all();
}

}  // namespace tandor::signal::usage
