#include "platform/x11/display_loss.hpp"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tandor::x11 {
namespace {

struct LossState {
  std::mutex mutex;
  std::optional<Error> loss;
  std::map<std::uint64_t, std::function<void(const Error&)>> watchers;
  std::uint64_t next_id = 1;
};

LossState& state() {
  static LossState* shared = new LossState();  // never destroyed: Xlib may call in during exit
  return *shared;
}

// Xlib calls this first, for every connection; it prints nothing, the command reports the loss.
int record_loss(::Display* display) {
  LossState& s = state();
  std::vector<std::function<void(const Error&)>> notify;
  Error loss(std::string("lost the connection to the X display ") + DisplayString(display));
  {
    std::lock_guard lock(s.mutex);
    if (s.loss) return 0;
    s.loss = loss;
    for (auto& [id, watcher] : s.watchers) notify.push_back(std::move(watcher));
    s.watchers.clear();
  }
  for (auto& watcher : notify) watcher(loss);
  return 0;
}

// Then this one, for a guarded connection: returning keeps the process, and Xlib leaves the
// connection marked broken, failing every later call. Xlib took the connection's user lock for
// an exit that no longer comes; given back, other threads on it fail instead of waiting forever.
void keep_running(::Display* display, void*) { XUnlockDisplay(display); }

}  // namespace

void guard_against_loss(_XDisplay* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetIOErrorHandler(record_loss); });
  XSetIOErrorExitHandler(display, keep_running, nullptr);
}

std::optional<Error> display_loss() {
  LossState& s = state();
  std::lock_guard lock(s.mutex);
  return s.loss;
}

DisplayLossWatch::DisplayLossWatch(std::function<void(const Error&)> notify) {
  LossState& s = state();
  std::optional<Error> already;
  {
    std::lock_guard lock(s.mutex);
    if (s.loss) {
      already = s.loss;
    } else {
      id_ = s.next_id++;
      s.watchers.emplace(id_, std::move(notify));
    }
  }
  if (already) notify(*already);
}

DisplayLossWatch::~DisplayLossWatch() {
  if (id_ == 0) return;
  LossState& s = state();
  std::lock_guard lock(s.mutex);
  s.watchers.erase(id_);
}

}  // namespace tandor::x11
