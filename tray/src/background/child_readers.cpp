/*
 * Joins a child's reader threads, first giving them time to finish on their own and then
 * signalling those left through an eventfd.
 */
#include "tray/src/background/child_readers.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>

namespace tandor::tray {
namespace {

constexpr auto kJoinPoll = std::chrono::milliseconds(5);

bool all_finished(const std::vector<WorkerThread>& threads) {
  return std::all_of(threads.begin(), threads.end(), [](const WorkerThread& t) { return t.finished(); });
}

}  // namespace

ChildReaders::ChildReaders() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildReaders::~ChildReaders() { join(); }

void ChildReaders::request_stop() const {
  if (!stop_) return;
  const std::uint64_t one = 1;
  // The counter stays set: every reader sees it, however late it looks.
  (void)::write(stop_.get(), &one, sizeof one);
}

void ChildReaders::join(std::chrono::milliseconds grace, const Clock& clock) {
  // Taken out first, so a second join, such as the destructor's, finds nothing to do.
  auto threads = std::exchange(threads_, {});
  const auto deadline = clock.monotonic_now() + grace;
  while (!all_finished(threads) && clock.monotonic_now() < deadline) std::this_thread::sleep_for(kJoinPoll);
  // Without a stop descriptor the request does nothing, and the joins below last until the readers
  // end by themselves.
  if (!all_finished(threads)) request_stop();
  for (auto& thread : threads) (void)thread.join();
}

}  // namespace tandor::tray
