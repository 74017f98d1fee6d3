#pragma once
// The one inbox of a loop that serves several sources: producers on any thread hand it items
// without waiting, and its single consumer takes them in arrival order with one wait per turn. A
// loop that instead races waits on its sources pays for coroutines, cancellations and their
// exceptions on every turn; this costs one wake-up per item, and none while the consumer is busy.
//
// It may be bounded in items and in bytes: an item that does not fit is refused, never waited for.
// A producer may also nudge the consumer about something it reads elsewhere (the latest value of a
// watch): a nudge carries nothing, and is reported only when no item is queued, so items go first.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <algorithm>
#include <vector>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/channel.hpp"
#include "common/async/detail/wait_queue.hpp"

namespace tandor::async {

struct MailboxLimits {
  std::size_t items = std::numeric_limits<std::size_t>::max();
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// What the consumer takes: an item, else a nudge; neither once the mailbox is closed (the
// consumer closed it, or every producer went away) and drained.
template <class T>
struct Mail {
  std::optional<T> item{};
  bool nudged = false;
  bool ended() const { return !item && !nudged; }
};

// A producer on the consumer's own executor may let the consumer run at once, inside its call,
// instead of in a later turn: one hand-over less. Only from code that holds nothing the consumer
// may touch, and never from a destructor.
enum class Resume { Later, HereIfAble };

template <class T>
class MailboxSender;
template <class T>
class MailboxReceiver;
template <class T>
struct Mailbox {
  MailboxSender<T> sender;
  MailboxReceiver<T> receiver;
};
template <class T>
Mailbox<T> make_mailbox(MailboxLimits limits = {});

namespace detail {

// First in, first out, holding no memory until its first item: most mailboxes are empty most of
// the time, and a program may keep one per connection.
template <class T>
class ItemQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  T& front() { return *slots_[first_]; }

  void push_back(T item) {
    if (count_ == slots_.size()) grow();
    slots_[(first_ + count_) % slots_.size()].emplace(std::move(item));
    ++count_;
  }

  void pop_front() {
    slots_[first_].reset();
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }

  void swap(ItemQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(first_, other.first_);
    std::swap(count_, other.count_);
  }

 private:
  void grow() {
    std::vector<std::optional<T>> larger(std::max<std::size_t>(4, 2 * slots_.size()));
    for (std::size_t i = 0; i < count_; ++i) larger[i].emplace(std::move(*slots_[(first_ + i) % slots_.size()]));
    slots_.swap(larger);
    first_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

template <class T>
class MailboxState final : public Parked, public std::enable_shared_from_this<MailboxState<T>> {
 public:
  explicit MailboxState(MailboxLimits limits) : limits_(limits) {}
  ~MailboxState() override {
    if (parked_set_) parked_set_->remove(entry_);
  }

  TrySend send(T& item, std::size_t bytes, Resume resume) {
    Waiting woken;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return TrySend::Closed;
      if (items_.size() >= limits_.items || bytes > limits_.bytes - bytes_) return TrySend::Full;
      items_.push_back(Entry{std::move(item), bytes});
      bytes_ += bytes;
      woken = std::move(waiting_);
    }
    if (woken) woken({}, resume == Resume::HereIfAble);
    return TrySend::Sent;
  }

  bool nudge() {
    Waiting woken;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      nudged_ = true;
      woken = std::move(waiting_);
    }
    if (woken) woken({}, false);
    return true;
  }

  void add_producer() {
    std::lock_guard lock(mutex_);
    ++producers_;
  }

  void remove_producer() {
    Waiting woken;
    {
      std::lock_guard lock(mutex_);
      if (--producers_ == 0) woken = std::move(waiting_);
    }
    if (woken) woken({}, false);
  }

  // Refuses further items and drops the queued ones, outside the lock: an item may own a sender
  // of this very mailbox.
  void close() {
    ItemQueue<Entry> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    nudged_ = false;
    dropped.swap(items_);
    bytes_ = 0;
  }

  // Nothing when the consumer must wait. Built in place: copying an empty item trips g++ 12's
  // maybe-uninitialized warning.
  std::optional<Mail<T>> take() {
    std::optional<Mail<T>> mail;
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      mail.emplace().item.emplace(std::move(items_.front().item));
      bytes_ -= items_.front().bytes;
      items_.pop_front();
    } else if (std::exchange(nudged_, false)) {
      mail.emplace().nudged = true;
    } else if (closed_ || producers_ == 0) {
      mail.emplace();
    }
    return mail;
  }

  template <class Handler>
  void park(Handler handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto& context = boost::asio::query(boost::asio::get_associated_executor(handler), boost::asio::execution::context);
    Waiting resume = resumer(std::move(handler));
    {
      std::lock_guard lock(mutex_);
      if (!parked_set_) register_for_shutdown(context);
      if (items_.empty() && !nudged_ && !closed_ && producers_ != 0) {
        waiting_ = std::move(resume);
        if (slot.is_connected()) slot.template emplace<Canceller>(this->weak_from_this());
        return;
      }
    }
    resume({}, false);  // something arrived meanwhile
  }

  // Context shutdown: the parked consumer must not outlive its context.
  void cancel() override { abort_waiting(); }

 private:
  using Waiting = std::move_only_function<void(boost::system::error_code, bool may_run_here)>;

  struct Entry {
    T item;
    std::size_t bytes;
  };

  class Canceller {
   public:
    explicit Canceller(std::weak_ptr<MailboxState> state) : state_(std::move(state)) {}
    void operator()(boost::asio::cancellation_type_t type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto state = state_.lock()) state->abort_waiting();
    }

   private:
    std::weak_ptr<MailboxState> state_;
  };

  void abort_waiting() {
    Waiting woken;
    {
      std::lock_guard lock(mutex_);
      woken = std::move(waiting_);
    }
    if (woken) woken(boost::asio::error::operation_aborted, false);
  }

  template <class Handler>
  Waiting resumer(Handler handler) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    return [handler = std::move(handler), work = std::move(work)](boost::system::error_code ec,
                                                                  bool may_run_here) mutable {
      auto executor = work.get_executor();
      auto run = [handler = std::move(handler), work = std::move(work), ec]() mutable { std::move(handler)(ec); };
      if (may_run_here) boost::asio::dispatch(executor, std::move(run));
      else boost::asio::post(executor, std::move(run));
    };
  }

  // Under the lock, once: one registration per mailbox rather than one per wait.
  void register_for_shutdown(boost::asio::execution_context& context) {
    parked_set_ = boost::asio::use_service<ParkedRegistry>(context).parked();
    entry_ = parked_set_->add(this->weak_from_this());
  }

  mutable std::mutex mutex_;
  const MailboxLimits limits_;
  ItemQueue<Entry> items_;
  std::size_t bytes_ = 0;
  std::size_t producers_ = 1;
  bool nudged_ = false;
  bool closed_ = false;
  Waiting waiting_;
  std::shared_ptr<ParkedSet> parked_set_;
  ParkedSet::Entry entry_{};
};

struct ParkConsumer {
  template <class Handler, class State>
  void operator()(Handler handler, const std::shared_ptr<State>& state) const {
    state->park(std::move(handler));
  }
};

}  // namespace detail

template <class T>
class MailboxReceiver {
 public:
  MailboxReceiver() = default;
  MailboxReceiver(const MailboxReceiver&) = delete;
  MailboxReceiver& operator=(const MailboxReceiver&) = delete;
  MailboxReceiver(MailboxReceiver&&) noexcept = default;
  MailboxReceiver& operator=(MailboxReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~MailboxReceiver() { release(); }

  // The next item or nudge. Cancellable: a cancelled wait throws operation_aborted.
  boost::asio::awaitable<Mail<T>> recv() {
    auto state = state_;
    for (;;) {
      if (auto mail = state->take()) co_return std::move(*mail);
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          detail::ParkConsumer{}, boost::asio::use_awaitable, state);
    }
  }

  // The next item or nudge when one is there now.
  std::optional<Mail<T>> try_recv() { return state_->take(); }

  // Refuses further items and drops what is queued.
  void close() {
    if (state_) state_->close();
  }

 private:
  template <class U>
  friend Mailbox<U> make_mailbox(MailboxLimits);
  explicit MailboxReceiver(std::shared_ptr<detail::MailboxState<T>> state) : state_(std::move(state)) {}

  void release() {
    close();
    state_.reset();
  }

  std::shared_ptr<detail::MailboxState<T>> state_;
};

template <class T>
class MailboxSender {
 public:
  MailboxSender() = default;
  MailboxSender(const MailboxSender& other) : state_(other.state_) {
    if (state_) state_->add_producer();
  }
  MailboxSender(MailboxSender&&) noexcept = default;
  MailboxSender& operator=(MailboxSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MailboxSender() {
    if (state_) state_->remove_producer();
  }

  // Never waits; safe from any thread. `bytes` counts against the byte bound until the consumer
  // takes the item. On Full or Closed the item is dropped. A sender made empty is always Closed.
  TrySend send(T item, std::size_t bytes = 0, Resume resume = Resume::Later) const {
    if (!state_) return TrySend::Closed;
    return state_->send(item, bytes, resume);
  }

  // False when the mailbox is closed.
  bool nudge() const { return state_ && state_->nudge(); }

  // The same mailbox.
  bool operator==(const MailboxSender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend Mailbox<U> make_mailbox(MailboxLimits);
  explicit MailboxSender(std::shared_ptr<detail::MailboxState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::MailboxState<T>> state_;
};

template <class T>
Mailbox<T> make_mailbox(MailboxLimits limits) {
  auto state = std::make_shared<detail::MailboxState<T>>(limits);
  return {MailboxSender<T>(state), MailboxReceiver<T>(state)};
}

}  // namespace tandor::async
