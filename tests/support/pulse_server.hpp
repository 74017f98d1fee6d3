#pragma once
// Test support: a private PulseAudio server whose default sink is a null sink, so that sound can
// be played and captured without any sound card. Its runtime folder is its own.

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/support/run_process.hpp"

namespace tandor::testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return running_; }
  // Why it did not start.
  const std::string& failure() const { return failure_; }
  // What a client needs to reach this server (XDG_RUNTIME_DIR, PULSE_SERVER).
  EnvironmentChanges environment() const;
  static constexpr const char* kSink = "tnull";
  // True once the server plays at least `count` streams; false when `limit` passed first.
  bool wait_for_playback(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::string runtime_dir_;
  bool running_ = false;
  std::string failure_;
};

}  // namespace tandor::testing
