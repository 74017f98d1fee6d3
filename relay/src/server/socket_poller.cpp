/*
 * Tells many sockets' owners about readiness through one epoll set. A Watch registers a socket;
 * serve() takes events from the set and passes them to the strand of the watch's entry, where its
 * callback runs. The set is served from take_turn and from an asynchronous wait on the set itself,
 * and serving_ lets one thread at a time do it. Entries of ended watches stay in retired_ until a
 * later serve() frees them.
 */
#include "relay/src/server/socket_poller.hpp"

#include <boost/asio/dispatch.hpp>
#include <cerrno>
#include <utility>

namespace tandor::relay::server {
namespace {

// Events taken from the set at a time; a busier turn takes them in several goes.
constexpr int kEventsPerTake = 256;

}  // namespace

struct SocketPoller::Watch::Entry : std::enable_shared_from_this<Entry> {
  Entry(relay::ConnectionStrand on, Ready to) : strand(std::move(on)), ready(std::move(to)) {}

  relay::ConnectionStrand strand;
  Ready ready;
  bool live = true;  // on the strand: false once the watch has gone
  // Events reported but not yet given to the callback. Nonzero means a dispatch is already on its
  // way to the strand.
  std::atomic<std::uint32_t> pending{0};
};

SocketPoller::Watch::Watch(std::shared_ptr<SocketPoller> poller, std::shared_ptr<Entry> entry, int fd)
    : poller_(std::move(poller)), entry_(std::move(entry)), fd_(fd) {}

// Destroy a watch on its strand, since live is a plain flag, and before its descriptor is closed,
// since the number could by then name another socket. The entry is retired and not freed, because
// a take in progress may still hold its bare pointer.
SocketPoller::Watch::~Watch() {
  ::epoll_ctl(poller_->set_.native_handle(), EPOLL_CTL_DEL, fd_, nullptr);
  entry_->live = false;
  poller_->retire(std::move(entry_));
}

Result<std::shared_ptr<SocketPoller>> SocketPoller::start(boost::asio::io_context::executor_type executor) {
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return fail(system_error("could not make the sockets' epoll set", errno));
  auto poller = std::make_shared<SocketPoller>(executor, set);
  poller->in_turns_ = async::add_turn_source(boost::asio::query(executor, boost::asio::execution::context), poller);
  // Arms the first wait, so the set is watched from the start.
  poller->before_idle();
  return poller;
}

SocketPoller::SocketPoller(boost::asio::io_context::executor_type executor, int epoll_fd)
    : set_(executor, epoll_fd), events_(kEventsPerTake) {}

Result<std::unique_ptr<SocketPoller::Watch>> SocketPoller::watch(int fd, relay::ConnectionStrand strand, Ready ready) {
  auto entry = std::make_shared<Watch::Entry>(std::move(strand), std::move(ready));
  epoll_event event{};
  // Edge-triggered: a change is reported once and needs no rearming. The callback's owner must
  // therefore read or write until the socket would block, or it may hear nothing more.
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = entry.get();
  if (::epoll_ctl(set_.native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) {
    return fail(system_error("could not watch the socket", errno));
  }
  return std::unique_ptr<Watch>(new Watch(shared_from_this(), std::move(entry), fd));
}

bool SocketPoller::take_turn() {
  std::unique_lock lock(serving_, std::try_to_lock);
  // Another worker serves the set this turn.
  if (!lock) return false;
  return serve();
}

void SocketPoller::before_idle() {
  // Only the caller that turns the flag from false to true arms a wait, so there is never more
  // than one outstanding.
  if (!waiting_.exchange(true)) wait();
}

void SocketPoller::wait() {
  set_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                  [poller = shared_from_this()](boost::system::error_code error) {
                    // Cleared before serving, so that a new wait can be armed meanwhile; after an
                    // error too, so a later before_idle can try again.
                    poller->waiting_ = false;
                    if (error) return;
                    {
                      // Waits for the lock where take_turn gives up: its holder may have made its
                      // last take before the event behind this wake-up arrived.
                      std::lock_guard lock(poller->serving_);
                      poller->serve();
                    }
                    // In turns, the next idle worker waits again.
                    if (!poller->in_turns_) poller->before_idle();
                  });
}

// Call with serving_ held: events_ is shared, and retired entries may be freed only when no other
// take is under way.
bool SocketPoller::serve() {
  {
    // Out of the set before this take: no event of it can come.
    std::vector<std::shared_ptr<Watch::Entry>> gone;
    // Declared after the list, so the mutex is released before the entries and their callbacks are
    // destroyed.
    std::lock_guard lock(retired_mutex_);
    gone.swap(retired_);
  }
  bool any = false;
  int taken = 0;
  // A full take may have left more behind: 300 ready sockets come as 256 and then 44. The zero
  // timeout means epoll_wait itself never blocks.
  do {
    do {
      taken = ::epoll_wait(set_.native_handle(), events_.data(), kEventsPerTake, 0);
    } while (taken < 0 && errno == EINTR);
    any = any || taken > 0;
    // Each entry is cold by now: ask for all of them before the first is used.
    for (int i = 0; i < taken; ++i) {
      __builtin_prefetch(&static_cast<Watch::Entry*>(events_[static_cast<std::size_t>(i)].data.ptr)->pending, 1);
    }
    for (int i = 0; i < taken; ++i) {
      auto* entry = static_cast<Watch::Entry*>(events_[static_cast<std::size_t>(i)].data.ptr);
      // Merges with events still waiting on the strand. If EPOLLIN (1) is pending and EPOLLOUT (4)
      // arrives, the entry holds 5 and the dispatch already made delivers both in one call.
      if (entry->pending.fetch_or(events_[static_cast<std::size_t>(i)].events) != 0) continue;
      boost::asio::dispatch(entry->strand, [entry = entry->shared_from_this()] {
        // Emptied before the callback runs: events that come during it find zero and dispatch
        // again, so none is lost.
        const std::uint32_t events = entry->pending.exchange(0);
        if (entry->live) entry->ready(events);
      });
    }
  } while (taken == kEventsPerTake);
  return any;
}

// Uses a mutex of its own, not serving_: dispatch may run a callback inside serve(), and one that
// ends its watch there would wait for itself.
void SocketPoller::retire(std::shared_ptr<Watch::Entry> entry) {
  std::lock_guard lock(retired_mutex_);
  retired_.push_back(std::move(entry));
}

}  // namespace tandor::relay::server
