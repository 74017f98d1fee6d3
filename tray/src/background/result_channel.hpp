#pragma once
// The unbounded channel on which a worker posts its results to the UI thread. The UI thread only
// ever takes without waiting; when the receiver goes, what is still queued is discarded and later
// sends are dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tandor::tray {

template <class T>
class ResultChannelState {
 public:
  bool push(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    return true;
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
};

template <class T>
class ResultSender {
 public:
  explicit ResultSender(std::shared_ptr<ResultChannelState<T>> state) : state_(std::move(state)) {}
  // False when the receiver has gone.
  bool send(T value) const { return state_->push(std::move(value)); }

 private:
  std::shared_ptr<ResultChannelState<T>> state_;
};

template <class T>
class ResultReceiver {
 public:
  explicit ResultReceiver(std::shared_ptr<ResultChannelState<T>> state) : state_(std::move(state)) {}
  ResultReceiver(ResultReceiver&&) noexcept = default;
  ResultReceiver& operator=(ResultReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ResultReceiver(const ResultReceiver&) = delete;
  ResultReceiver& operator=(const ResultReceiver&) = delete;
  ~ResultReceiver() { close(); }

  // The next queued result, never waiting.
  std::optional<T> try_take() { return state_ ? state_->take() : std::nullopt; }
  // True when every sender has gone: nothing more can arrive.
  bool disconnected() const { return !state_ || state_.use_count() == 1; }

 private:
  void close() {
    if (state_) state_->close();
  }
  std::shared_ptr<ResultChannelState<T>> state_;
};

template <class T>
std::pair<ResultSender<T>, ResultReceiver<T>> make_result_channel() {
  auto state = std::make_shared<ResultChannelState<T>>();
  return {ResultSender<T>(state), ResultReceiver<T>(state)};
}

}  // namespace tandor::tray
