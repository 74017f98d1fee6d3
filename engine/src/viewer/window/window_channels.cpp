/*
 * Wakes a polling thread through eventfds, while the actual state sits beside them under a mutex.
 * A sender changes the flag or queue first and writes to the eventfd afterwards, so a woken reader
 * finds the change in place. Messages travel from deliver through take to mark_done, which
 * releases a sender that chose to wait.
 */
#include "engine/src/viewer/window/window_channels.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/output.hpp"

namespace tandor::engine::viewer {
namespace {

std::optional<int> open_eventfd(int& fd) {
  fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno;
  return std::nullopt;
}

bool wake(int fd) {
  const std::uint64_t one = 1;
  return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void drain(int fd) {
  std::uint64_t count = 0;
  // One read returns the whole count and resets it, so three wakes need one successful read; the
  // next fails at once because the descriptor is non-blocking.
  while (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

}  // namespace

WindowShutdownSignal::~WindowShutdownSignal() {
  if (fd_ >= 0 && close(fd_) != 0) {
    output::err_line("[window] failed to close shutdown event: " + std::string(std::strerror(errno)));
  }
}

std::optional<int> WindowShutdownSignal::open() { return open_eventfd(fd_); }

bool WindowShutdownSignal::requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

void WindowShutdownSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
  if (!wake(fd_)) output::err_line("[window] failed to signal shutdown event: " + std::string(std::strerror(errno)));
}

void WindowShutdownSignal::wait_for_request() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return requested_; });
}

WindowMessageQueue::~WindowMessageQueue() {
  if (fd_ >= 0) close(fd_);
}

std::optional<int> WindowMessageQueue::open() { return open_eventfd(fd_); }

bool WindowMessageQueue::deliver(WindowMessage message, WindowMessageArgs args, bool wait,
                                 std::chrono::milliseconds wait_limit) {
  PostedMessage posted{message, args, wait ? std::make_shared<PostedMessage::Completion>() : nullptr};
  // Shared ownership lets a sender that timed out leave while the window thread can still mark the
  // message done.
  auto completion = posted.completion;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(posted));
  }
  wake(fd_);
  if (!completion) return false;
  std::unique_lock lock(completion->mutex);
  return completion->changed.wait_for(lock, wait_limit, [&] { return completion->done; });
}

std::deque<PostedMessage> WindowMessageQueue::take() {
  // Drain before emptying the queue: in the reverse order, a message posted in between would lose
  // its wake-up and sit unnoticed.
  drain(fd_);
  std::lock_guard lock(mutex_);
  return std::exchange(messages_, {});
}

void WindowMessageQueue::mark_done(const PostedMessage& message) {
  if (!message.completion) return;
  {
    std::lock_guard lock(message.completion->mutex);
    message.completion->done = true;
  }
  message.completion->changed.notify_all();
}

}  // namespace tandor::engine::viewer
