#pragma once
// Work a connection would otherwise stop for in its middle, done ahead on a thread of its own
// while the program does its other start-up: the DTLS certificate and the plugins of the first
// webrtcbin transport of the process (while that transport's negotiation waits), caches. Each step fills a process-wide cache that whoever needs
// it first simply waits for, so nothing depends on the warm-up having finished.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tandor::engine::webrtc {

class WarmUp {
 public:
  using Step = std::function<void()>;

  // Starts the thread `thread_name`, which runs the steps in order.
  WarmUp(std::string thread_name, std::vector<Step> steps);
  // Stops between steps and joins, or after a short deadline leaves the thread to finish its
  // step on its own: it holds nothing but process-wide caches.
  ~WarmUp();
  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;

  // Waits until every step has run or the warm-up was stopped; for tests and benchmarks.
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

// Loads the plugin that holds `factory_name`, when there is one. Plugins load one at a time, so
// a step that loads a large one holds up whoever needs another meanwhile.
void load_plugin_of(std::string_view factory_name);

// The host's and the viewer's first steps, what every peer connection needs, in the order it
// needs them: the process's DTLS certificate, the peer element's plugins, the SRTP elements.
std::vector<WarmUp::Step> peer_warm_up_steps();

}  // namespace tandor::engine::webrtc
