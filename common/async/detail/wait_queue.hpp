#pragma once
// Parked coroutines of the primitives: a FIFO of type-erased completion handlers that the owning
// primitive completes under its own lock, and that per-operation cancellation can take out again.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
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

// A parked operation as its execution context sees it.
class Parked {
 public:
  virtual ~Parked() = default;
  // Takes the operation out of its queue, if still there, and completes it with operation_aborted.
  virtual void cancel() = 0;
};

// Every operation parked on behalf of one execution context. A handler must not outlive its
// context, so the context's shutdown cancels what is still parked; the completions it posts are
// then destroyed unrun along with the context's other queued work.
class ParkedSet {
 public:
  using Entry = std::list<std::weak_ptr<Parked>>::iterator;

  Entry add(std::weak_ptr<Parked> parked) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(parked));
    return std::prev(entries_.end());
  }

  void remove(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.erase(entry);
  }

  void cancel_all() {
    std::vector<std::shared_ptr<Parked>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : entries_) {
        if (auto parked = entry.lock()) live.push_back(std::move(parked));
      }
    }
    for (const auto& parked : live) parked->cancel();
  }

 private:
  std::mutex mutex_;
  std::list<std::weak_ptr<Parked>> entries_;
};

class ParkedRegistry : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ParkedRegistry(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), parked_(std::make_shared<ParkedSet>()) {}

  const std::shared_ptr<ParkedSet>& parked() const { return parked_; }

 private:
  void shutdown() override { parked_->cancel_all(); }

  std::shared_ptr<ParkedSet> parked_;
};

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
    boost::asio::post(executor,
                      [handler = std::move(handler_), work = std::move(work_), ec,
                       value = std::move(value)]() mutable { std::move(handler)(ec, std::move(value)); });
  }

  std::shared_ptr<ParkedSet> parked_set() const {
    auto& context = boost::asio::query(work_.get_executor(), boost::asio::execution::context);
    return boost::asio::use_service<ParkedRegistry>(context).parked();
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
  explicit Pending(Handler handler) : slot_(boost::asio::get_associated_cancellation_slot(handler)) {
    PostCompletion<Handler, Value> completion(std::move(handler));
    parked_set_ = completion.parked_set();
    resume_ = std::move(completion);
  }

  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;

  boost::asio::cancellation_slot slot() const { return slot_; }
  const std::shared_ptr<ParkedSet>& parked_set() const { return parked_set_; }

  void complete(Value value) { finish({}, std::move(value)); }
  void abort() { finish(boost::asio::error::operation_aborted, Value{}); }

 private:
  void finish(boost::system::error_code ec, Value value) {
    auto resume = std::exchange(resume_, nullptr);
    if (resume) resume(ec, std::move(value));
  }

  boost::asio::cancellation_slot slot_;
  std::shared_ptr<ParkedSet> parked_set_;
  std::move_only_function<void(boost::system::error_code, Value)> resume_;
};

// Suspends the calling coroutine and hands its completion to `start` as a Pending<Value>.
// Keep `start` a named variable, never a lambda written inside the co_await expression: g++ 12
// destroys such temporaries twice.
template <class Value, class Start>
auto suspend(Start start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, Value)>(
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
    auto node =
        std::make_shared<Node>(std::move(pending), std::move(payload), this, &mutex, std::move(owner));
    nodes_.push_back(node);
    node->pos = std::prev(nodes_.end());
    node->queued = true;
    node->entry = node->set->add(node);
    auto slot = node->pending.slot();
    if (slot.is_connected()) slot.template emplace<Canceller>(node);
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
  struct Node : Parked {
    Node(Pending<Value> p, Payload value, WaitQueue* q, std::mutex* m, std::weak_ptr<const void> o)
        : pending(std::move(p)),
          payload(std::move(value)),
          set(pending.parked_set()),
          queue(q),
          mutex(m),
          owner(std::move(o)) {}
    ~Node() override { set->remove(entry); }

    // Leaves the other waiters' order untouched. The caller holds a reference to this node.
    void cancel() override {
      auto alive = owner.lock();
      if (!alive) return;
      Pending<Value> taken;
      {
        std::lock_guard lock(*mutex);
        if (!queued) return;  // already handed a value; that completion stands
        queued = false;
        taken = std::move(pending);
        queue->nodes_.erase(pos);  // may drop the queue's reference, not the caller's
      }
      taken.abort();
    }

    Pending<Value> pending;
    Payload payload;
    std::shared_ptr<ParkedSet> set;
    ParkedSet::Entry entry;
    WaitQueue* queue;
    std::mutex* mutex;
    std::weak_ptr<const void> owner;
    typename std::list<std::shared_ptr<Node>>::iterator pos;
    bool queued = false;
  };

  // Lives in the operation's cancellation slot.
  class Canceller {
   public:
    explicit Canceller(std::weak_ptr<Node> node) : node_(std::move(node)) {}

    void operator()(boost::asio::cancellation_type_t type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto node = node_.lock()) node->cancel();
    }

   private:
    std::weak_ptr<Node> node_;
  };

  std::list<std::shared_ptr<Node>> nodes_;
};

}  // namespace tandor::async::detail
