/*
 * Carries quit signals from a handler to the event loop through a non-blocking pipe. A signal
 * handler is given no object to work on, so the write end is kept in a file-level atomic; it holds
 * one descriptor, which means one instance at a time can be served.
 */
#include "tray/src/main/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace tandor::tray {
namespace {

constexpr int kQuitSignals[kQuitSignalCount] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> quit_pipe{-1};

void on_signal(int) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const int fd = quit_pipe.load();
  const char byte = 1;
  // Non-blocking: a pipe already full has quit requests enough.
  if (fd >= 0) (void)::write(fd, &byte, 1);
  errno = saved;
}

bool ignored_at_start(int signal) {
  struct sigaction current;
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
  int ends[2];
  // Without a pipe no handler is installed, and the signals keep the action they had.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
  notifier_ = std::make_unique<QSocketNotifier>(read_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char bytes[64];
    bool signalled = false;
    while (::read(read_.get(), bytes, sizeof bytes) > 0) signalled = true;
    if (signalled) on_quit_();
  });
  // Stored before the handlers go in, so the first signal already finds the pipe.
  quit_pipe.store(write_.get());
  for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
    handled_[i] = !ignored_at_start(kQuitSignals[i]);
    if (handled_[i]) handle(kQuitSignals[i], on_signal);
  }
}

QuitSignals::~QuitSignals() {
  // The handlers go before the descriptor is withdrawn, and both before the members close the
  // pipe.
  for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
    if (handled_[i]) handle(kQuitSignals[i], SIG_DFL);
  }
  quit_pipe.store(-1);
}

}  // namespace tandor::tray
