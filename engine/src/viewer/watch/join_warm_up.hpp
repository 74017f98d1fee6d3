#pragma once
// What a join would otherwise stop for in its middle, made ready while the relay connection is
// set up and the host prepares its offer: the DTLS certificate that the first webrtcbin transport
// of the process generates (a key pair, 0.1 to 0.8 s, while the host's offer waits to be
// installed), the plugins the receive branch loads, the video sink's XVideo check, and the
// overlay's faces and icon renderer. Each is done once per process; whoever needs one first
// simply waits for it, so nothing depends on the warm-up having finished.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tandor::engine::viewer {

class JoinWarmUp {
 public:
  // Starts the thread "join-warm-up".
  JoinWarmUp();
  // Stops between steps and joins, or after a short deadline leaves the thread to finish its
  // step on its own: it holds nothing but process-wide caches.
  ~JoinWarmUp();
  JoinWarmUp(const JoinWarmUp&) = delete;
  JoinWarmUp& operator=(const JoinWarmUp&) = delete;

  // Waits until every step has run; for tests and benchmarks.
  bool wait_done(std::chrono::milliseconds limit);

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool done = false;
  };

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tandor::engine::viewer
