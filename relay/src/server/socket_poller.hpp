#pragma once
// Readiness of the relay's WebSocket sockets, from an epoll set of the relay's own. Each socket is
// registered once, edge-triggered, for reading and writing; the set itself sits in the runtime's
// reactor, so one wake-up of a worker serves every socket that became ready meanwhile. A reader
// then reads until a read comes back short, and waits for the next edge: no read ends in "would
// block" as each of Asio's reads on a socket does, and no wait is re-armed per socket.
//
// What a socket became is handed to its connection's strand, at most one hand-over pending per
// socket: events that arrive before it runs are merged into it.
//
// On a runtime that serves in turns, a busy worker takes the set once a turn itself, and the set
// waits in the reactor only while a worker is idle: a turn asks the set once and re-arms nothing.

#include <sys/epoll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/error.hpp"
#include "relay/src/rooms/relay_socket.hpp"

namespace tandor::relay::server {

class SocketPoller : public std::enable_shared_from_this<SocketPoller>, public async::TurnSource {
 public:
  // What the socket became (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR), on its strand.
  using Ready = std::function<void(std::uint32_t events)>;

  // A socket's registration: while it lives, the socket's readiness reaches `ready`. Made, used and
  // dropped on the socket's strand; dropped before the socket is closed.
  class Watch {
   public:
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class SocketPoller;
    struct Entry;
    Watch(std::shared_ptr<SocketPoller> poller, std::shared_ptr<Entry> entry, int fd);

    std::shared_ptr<SocketPoller> poller_;
    std::shared_ptr<Entry> entry_;
    int fd_;
  };

  static Result<std::shared_ptr<SocketPoller>> start(boost::asio::io_context::executor_type executor);

  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  // Starts watching `fd`. A socket that is ready already hears so at once.
  Result<std::unique_ptr<Watch>> watch(int fd, relay::ConnectionStrand strand, Ready ready);

  // Private to start(); public only for make_shared.
  SocketPoller(boost::asio::io_context::executor_type executor, int epoll_fd);

  bool take_turn() override;
  void before_idle() override;

 private:
  void wait();
  // Takes and hands over what the set holds; false when it held nothing.
  bool serve();
  void retire(std::shared_ptr<Watch::Entry> entry);

  boost::asio::posix::basic_stream_descriptor<boost::asio::io_context::executor_type> set_;
  bool in_turns_ = false;           // the runtime's workers take the set in their turns
  std::atomic<bool> waiting_{false};  // in the reactor
  // One serving at a time: an entry retired is freed only between servings.
  std::mutex serving_;
  std::vector<epoll_event> events_;
  // Entries whose socket left the set: an event taken from the set before that may still name one,
  // so each is freed only at the next serving, before the set is asked again.
  std::mutex retired_mutex_;
  std::vector<std::shared_ptr<Watch::Entry>> retired_;
};

}  // namespace tandor::relay::server
