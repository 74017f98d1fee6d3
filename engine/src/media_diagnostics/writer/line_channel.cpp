/*
 * A bounded queue of lines under one mutex. Senders never wait for room, while recv sleeps until a
 * line arrives or the sender count reaches zero. LineSender keeps that count through its
 * constructors and destructor.
 */
#include "engine/src/media_diagnostics/writer/line_channel.hpp"

namespace tandor::engine {

LineChannel::Offer LineChannel::try_send(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return Offer::Closed;
    if (lines_.size() >= capacity_) return Offer::Full;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return Offer::Sent;
}

std::optional<std::string> LineChannel::recv() {
  std::unique_lock lock(mutex_);
  // Lines still queued when the last sender leaves are delivered first; only then does recv return
  // nothing. Called before any sender exists, it returns at once.
  ready_.wait(lock, [&] { return !lines_.empty() || senders_ == 0; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void LineChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void LineChannel::drop_sender() {
  bool last;
  {
    std::lock_guard lock(mutex_);
    last = --senders_ == 0;
  }
  if (last) ready_.notify_all();
}

void LineChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  lines_.clear();
}

LineSender::LineSender(std::shared_ptr<LineChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }

LineSender::LineSender(const LineSender& other) : channel_(other.channel_) { channel_->add_sender(); }

LineSender::~LineSender() {
  if (channel_) channel_->drop_sender();  // empty after being moved from
}

}  // namespace tandor::engine
