#pragma once
// The bounded queue between event emitters (any thread) and the one writer thread. Sending
// never waits: a full or closed queue drops the line.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandor::engine {

class LineChannel {
 public:
  explicit LineChannel(std::size_t capacity) : capacity_(capacity) {}

  enum class Offer { Sent, Full, Closed };
  Offer try_send(std::string line);

  // Blocks for the next line; nothing once every sender is gone and the queue is empty.
  std::optional<std::string> recv();

  void add_sender();
  void drop_sender();
  // The receiver stops: later sends find the channel closed.
  void close_receiver();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::size_t senders_ = 0;
  bool receiver_closed_ = false;
};

// A counted sending end: the channel closes when the last one is dropped.
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineChannel> channel);
  LineSender(const LineSender& other);
  LineSender(LineSender&& other) noexcept = default;
  LineSender& operator=(LineSender other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~LineSender();

  LineChannel::Offer try_send(std::string line) const { return channel_->try_send(std::move(line)); }

 private:
  std::shared_ptr<LineChannel> channel_;
};

}  // namespace tandor::engine
