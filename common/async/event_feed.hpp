#pragma once
// A loop with several sources waits on one queue that every source feeds, so events are served
// in the order they arrived and no source has priority over another.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "common/async/channel.hpp"
#include "common/async/select.hpp"

namespace tandor::async {

// Moves every value of `from` into `to`; when `from` ends, sends `at_end` if given.
template <class T, class Event>
boost::asio::awaitable<void> forward_events(UnboundedReceiver<T> from, UnboundedSender<Event> to,
                                            std::optional<Event> at_end = std::nullopt) {
  while (auto value = co_await from.recv()) to.send(Event{std::move(*value)});
  if (at_end) to.send(std::move(*at_end));
}

// Sends `tick` every `period`. A tick that finds the previous one still unhandled (`pending`
// set; the loop clears it) is skipped, not made up later.
template <class Event>
boost::asio::awaitable<void> tick_every(Duration period, UnboundedSender<Event> to, Event tick,
                                        std::shared_ptr<std::atomic<bool>> pending) {
  for (;;) {
    co_await sleep_for(period);
    if (!pending->exchange(true)) to.send(tick);
  }
}

}  // namespace tandor::async
