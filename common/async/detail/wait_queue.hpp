#pragma once
// Parked coroutines of the primitives: a FIFO of type-erased completion handlers that the owning
// primitive completes under its own lock, and that per-operation cancellation can take out again.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tandor::async::detail {

// Completes the handler on its own executor, never inline: the completing thread may be a foreign
// one, or may be inside another primitive's destructor.
template <class Handler, class Value>
class PostCompletion {
 public:
  explicit PostCompletion(Handler handler)
      : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}

  void operator()(boost::system::error_code ec, Value value) {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [handler = std::move(handler_), work = std::move(work_), ec,
                                 value = std::move(value)]() mutable { std::move(handler)(ec, std::move(value)); });
  }

 private:
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

// A suspended operation that will complete with `Value` (default-constructed when aborted).
// Destroying it without completing destroys the handler, and with it the coroutine frame.
template <class Value>
class Pending {
 public:
  Pending() = default;

  template <class Handler>
  explicit Pending(Handler handler)
      : slot_(boost::asio::get_associated_cancellation_slot(handler)),
        resume_(PostCompletion<Handler, Value>(std::move(handler))) {}

  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;

  boost::asio::cancellation_slot slot() const { return slot_; }

  void complete(Value value) { finish({}, std::move(value)); }
  void abort() { finish(boost::asio::error::operation_aborted, Value{}); }

 private:
  void finish(boost::system::error_code ec, Value value) {
    auto resume = std::exchange(resume_, nullptr);
    if (resume) resume(ec, std::move(value));
  }

  boost::asio::cancellation_slot slot_;
  std::move_only_function<void(boost::system::error_code, Value)> resume_;
};

// Suspends the calling coroutine and hands its completion to `start` as a Pending<Value>.
// Keep `start` a named variable, never a lambda written inside the co_await expression: g++ 12
// destroys such temporaries twice.
template <class Value, class Start>
auto suspend(Start start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code, Value)>(
      [](auto handler, Start start) { std::move(start)(Pending<Value>(std::move(handler))); },
      boost::asio::use_awaitable, std::move(start));
}

// FIFO of parked operations. Every member runs under the owner's mutex; the owner completes what it
// takes out only after releasing that mutex.
template <class Value, class Payload = std::monostate>
class WaitQueue {
 public:
  struct Taken {
    Pending<Value> pending;
    Payload payload;
  };

  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // `owner` keeps alive the object holding both this queue and `mutex`; a cancellation that arrives
  // after the owner is gone has nothing left to take out.
  void park(Pending<Value> pending, Payload payload, std::mutex& mutex, std::weak_ptr<const void> owner) {
    auto node = std::make_shared<Node>(std::move(pending), std::move(payload));
    nodes_.push_back(node);
    node->pos = std::prev(nodes_.end());
    node->queued = true;
    auto slot = node->pending.slot();
    if (slot.is_connected()) slot.template emplace<Canceller>(this, &mutex, std::move(owner), node);
  }

  std::optional<Taken> pop() {
    if (nodes_.empty()) return std::nullopt;
    std::shared_ptr<Node> node = std::move(nodes_.front());
    nodes_.pop_front();
    node->queued = false;
    return Taken{std::move(node->pending), std::move(node->payload)};
  }

  std::vector<Taken> take_all() {
    std::vector<Taken> all;
    while (auto taken = pop()) all.push_back(std::move(*taken));
    return all;
  }

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    Node(Pending<Value> p, Payload value) : pending(std::move(p)), payload(std::move(value)) {}
    Pending<Value> pending;
    Payload payload;
    typename std::list<std::shared_ptr<Node>>::iterator pos;
    bool queued = false;
  };

  // Lives in the operation's cancellation slot. Leaves the other waiters' order untouched.
  class Canceller {
   public:
    Canceller(WaitQueue* queue, std::mutex* mutex, std::weak_ptr<const void> owner, std::weak_ptr<Node> node)
        : queue_(queue), mutex_(mutex), owner_(std::move(owner)), node_(std::move(node)) {}

    void operator()(boost::asio::cancellation_type_t type) {
      if (type == boost::asio::cancellation_type::none) return;
      auto owner = owner_.lock();
      auto node = node_.lock();
      if (!owner || !node) return;
      Pending<Value> pending;
      {
        std::lock_guard lock(*mutex_);
        if (!node->queued) return;  // already handed a value; that completion stands
        queue_->nodes_.erase(node->pos);
        node->queued = false;
        pending = std::move(node->pending);
      }
      pending.abort();
    }

   private:
    WaitQueue* queue_;
    std::mutex* mutex_;
    std::weak_ptr<const void> owner_;
    std::weak_ptr<Node> node_;
  };

  std::list<std::shared_ptr<Node>> nodes_;
};

}  // namespace tandor::async::detail
