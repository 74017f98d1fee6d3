/*
 * Keeps pending callbacks in a map sorted by due time, then id, so the front is the next to run.
 */
#include "platform/ui/timers.hpp"

#include <iterator>

namespace tandor::ui {

TimerQueue::Id TimerQueue::schedule(Clock::MonotonicTime due, std::function<void()> fn) {
  Id id = next_id_++;
  timers_.emplace(std::pair{due, id}, std::move(fn));
  return id;
}

// The map is not sorted by id alone, hence the full scan; an id already run matches nothing.
void TimerQueue::cancel(Id id) {
  std::erase_if(timers_, [id](const auto& kv) { return kv.first.second == id; });
}

std::optional<Clock::MonotonicTime> TimerQueue::next_due() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

std::optional<Clock::MonotonicTime> TimerQueue::next_due_from(Clock::MonotonicTime from) const {
  // Ids start at 1, so 0 sorts before every timer due exactly at `from`.
  auto it = timers_.lower_bound({from, 0});
  if (it == timers_.end()) return std::nullopt;
  return it->first.first;
}

std::size_t TimerQueue::run_due(Clock::MonotonicTime now) {
  std::size_t ran = 0;
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto fn = std::move(timers_.begin()->second);
    // Erased before the call, so the callback can schedule or cancel freely.
    timers_.erase(timers_.begin());
    fn();
    ++ran;
  }
  return ran;
}

}  // namespace tandor::ui
