#pragma once
// Multi-producer, single-consumer channels, unbounded and bounded. Senders may live on any thread
// (also threads that never run an io_context); the receiver is used from one coroutine at a time.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/detail/wait_queue.hpp"

namespace tandor::async {

enum class TrySend { Sent, Full, Closed };

template <class T>
struct UnboundedChannel;
template <class T>
struct BoundedChannel;
template <class T>
UnboundedChannel<T> make_unbounded();
template <class T>
BoundedChannel<T> make_bounded(std::size_t capacity);

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

  using Received = std::optional<T>;  // nullopt: closed and drained

  // Under the lock. Moves `value` only when it goes into the queue; when a receiver is waiting,
  // `receiver` is set and the caller delivers `value` to it after unlocking.
  TrySend offer(T& value, std::optional<Pending<Received>>& receiver) {
    if (closed) return TrySend::Closed;
    if (auto waiting = receivers.pop()) {
      receiver.emplace(std::move(waiting->pending));
      return TrySend::Sent;
    }
    if (items.size() >= capacity) return TrySend::Full;
    items.push_back(std::move(value));
    return TrySend::Sent;
  }

  // Under the lock. Outer nullopt: nothing yet, wait. A sender blocked on a full queue moves its
  // value in behind the taken one and is returned in `unblocked` to be resumed after unlocking.
  std::optional<Received> take(std::optional<Pending<bool>>& unblocked) {
    if (!items.empty()) {
      Received item(std::move(items.front()));
      items.pop_front();
      if (auto blocked = blocked_senders.pop()) {
        items.push_back(std::move(blocked->payload));
        unblocked.emplace(std::move(blocked->pending));
      }
      return item;
    }
    if (closed || senders == 0) return std::optional<Received>(std::in_place);  // the end
    return std::nullopt;
  }

  // offer() under a lock of its own, delivering to a waiting receiver after unlocking.
  TrySend offer_now(T& value) {
    std::optional<Pending<Received>> receiver;
    TrySend result;
    {
      std::lock_guard lock(mutex);
      result = offer(value, receiver);
    }
    if (receiver) receiver->complete(std::move(value));
    return result;
  }

  // take() under a lock of its own, resuming an unblocked sender after unlocking.
  std::optional<Received> take_now() {
    std::optional<Pending<bool>> unblocked;
    std::optional<Received> item;
    {
      std::lock_guard lock(mutex);
      item = take(unblocked);
    }
    if (unblocked) unblocked->complete(true);
    return item;
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 1;
  bool closed = false;  // the receiver closed or went away: no more sends
  WaitQueue<Received> receivers;
  WaitQueue<bool, T> blocked_senders;
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next item; nullopt once the channel is closed (or every sender is gone) and drained.
  // Cancellable: a cancelled wait throws operation_aborted and takes nothing.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (auto item = state->take_now()) co_return std::move(*item);
    auto start = [state](detail::Pending<std::optional<T>> pending) {
      std::optional<detail::Pending<bool>> unblocked;
      std::unique_lock lock(state->mutex);
      auto item = state->take(unblocked);
      if (!item) {
        state->receivers.park(std::move(pending), {}, state->mutex, state);
        return;
      }
      lock.unlock();
      if (unblocked) unblocked->complete(true);
      pending.complete(std::move(*item));
    };
    co_return co_await detail::suspend<std::optional<T>>(std::move(start));
  }

  // The next item when one is queued now.
  std::optional<T> try_recv() {
    auto item = state_->take_now();
    if (!item) return std::nullopt;
    return std::move(*item);
  }

  // Refuses further sends; what is already queued can still be received.
  void close() {
    std::vector<typename detail::WaitQueue<std::optional<T>>::Taken> receivers;
    std::vector<typename detail::WaitQueue<bool, T>::Taken> blocked;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      receivers = state_->receivers.take_all();
      blocked = state_->blocked_senders.take_all();
    }
    for (auto& r : receivers) r.pending.complete(std::nullopt);
    for (auto& b : blocked) b.pending.complete(false);
  }

 private:
  template <class U>
  friend UnboundedChannel<U> make_unbounded();
  template <class U>
  friend BoundedChannel<U> make_bounded(std::size_t);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    close();
    std::deque<T> dropped;  // destroyed unlocked: an item may own a sender of this very channel
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {

// Shared sender bookkeeping: copies count as senders; the last one to go ends the stream.
template <class T>
class SenderBase {
 public:
  SenderBase() = default;
  SenderBase(const SenderBase& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  SenderBase(SenderBase&& other) noexcept = default;
  SenderBase& operator=(SenderBase other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderBase() { release(); }

  // True once the receiver closed or went away.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 protected:
  explicit SenderBase(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::vector<typename WaitQueue<std::optional<T>>::Taken> receivers;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) receivers = state_->receivers.take_all();
    }
    for (auto& r : receivers) r.pending.complete(std::nullopt);  // parked only on an empty queue
    state_.reset();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  UnboundedSender() = default;

  // Never waits; safe from any thread. False when the receiver closed or went away.
  bool send(T value) const { return this->state_->offer_now(value) == TrySend::Sent; }

 private:
  template <class U>
  friend UnboundedChannel<U> make_unbounded();
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> state)
      : detail::SenderBase<T>(std::move(state)) {}
};

template <class T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  BoundedSender() = default;

  // Never waits; safe from any thread. On Full or Closed the value is dropped.
  TrySend try_send(T value) const { return this->state_->offer_now(value); }

  // Waits for room; false when the receiver closed or went away. Cancellable: a cancelled send
  // throws operation_aborted and its value is not delivered.
  boost::asio::awaitable<bool> send(T value) const {
    auto state = this->state_;
    if (TrySend now = state->offer_now(value); now != TrySend::Full) co_return now == TrySend::Sent;

    auto start = [state, value = std::move(value)](detail::Pending<bool> pending) mutable {
      std::optional<detail::Pending<std::optional<T>>> receiver;
      std::unique_lock lock(state->mutex);
      TrySend result = state->offer(value, receiver);
      if (result == TrySend::Full) {
        state->blocked_senders.park(std::move(pending), std::move(value), state->mutex, state);
        return;
      }
      lock.unlock();
      if (receiver) receiver->complete(std::move(value));
      pending.complete(result == TrySend::Sent);
    };
    co_return co_await detail::suspend<bool>(std::move(start));
  }

 private:
  template <class U>
  friend BoundedChannel<U> make_bounded(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::ChannelState<T>> state)
      : detail::SenderBase<T>(std::move(state)) {}
};

template <class T>
using UnboundedReceiver = Receiver<T>;
template <class T>
using BoundedReceiver = Receiver<T>;

template <class T>
struct UnboundedChannel {
  UnboundedSender<T> sender;
  UnboundedReceiver<T> receiver;
};

template <class T>
struct BoundedChannel {
  BoundedSender<T> sender;
  BoundedReceiver<T> receiver;
};

template <class T>
UnboundedChannel<T> make_unbounded() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

// A capacity of 0 is taken as 1.
template <class T>
BoundedChannel<T> make_bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {BoundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace tandor::async
