#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C in a terminal, a closed terminal) end the
// client the way the tray's Quit does, so sessions and children are stopped as every quit stops
// them. The handler only writes a byte into a pipe; the UI thread watches the pipe and quits there.

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "common/unique_fd.hpp"

namespace tandor::tray {

inline constexpr int kQuitSignalCount = 3;

class QuitSignals {
 public:
  // Installs the handlers, for as long as this lives; `on_quit` runs on the UI thread's event
  // loop, once for the signals that arrived since it last ran. A signal this process was started
  // with ignored (nohup, a background job of a script) stays ignored.
  explicit QuitSignals(std::function<void()> on_quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  UniqueFd read_;
  UniqueFd write_;
  std::function<void()> on_quit_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool handled_[kQuitSignalCount] = {};
};

}  // namespace tandor::tray
