/*
 * Runs a PulseAudio daemon in a fresh folder under /tmp and questions it through pactl. The
 * constructor waits until `pactl info` succeeds, then sets the default sink and running_. Server
 * and client commands share one environment, which leads them to this daemon and not to the user's
 * own.
 */
#include "tests/support/pulse_server.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tandor::testing {
namespace {

// HOME moves as well, so files looked up through it are not the user's.
EnvironmentChanges server_environment(const std::string& runtime_dir) {
  return {{"XDG_RUNTIME_DIR", runtime_dir},
          {"PULSE_SERVER", "unix:" + runtime_dir + "/pulse/native"},
          {"PULSE_RUNTIME_PATH", runtime_dir + "/pulse"},
          {"HOME", runtime_dir}};
}

}  // namespace

PulseServer::PulseServer() {
  char folder[] = "/tmp/pulse-test-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("could not make a runtime folder for PulseAudio");
  runtime_dir_ = folder;
  ::chmod(folder, 0700);
  auto env = server_environment(runtime_dir_);
  std::string sink_module = std::string("--load=module-null-sink sink_name=") + kSink;
  // "-n" skips the default start-up script, leaving the two modules named here. The idle time of
  // -1 keeps the daemon alive while no client is connected.
  auto started = run_process({"/usr/bin/pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes",
                              "--system=false", sink_module, "--load=module-native-protocol-unix"},
                             {.env = env, .timeout_seconds = 20});
  if (started.exit_code != 0) {
    failure_ = "pulseaudio exited with " + std::to_string(started.exit_code) + ": " + started.err;
    return;
  }
  // The daemon may not answer at once. A hundred tries with 50 ms pauses allow at least 5 s.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto info = run_process({"/usr/bin/pactl", "info"}, {.env = env, .timeout_seconds = 5});
    if (info.exit_code == 0) {
      run_process({"/usr/bin/pactl", "set-default-sink", kSink}, {.env = env, .timeout_seconds = 5});
      running_ = true;
      return;
    }
    failure_ = "pactl info: " + info.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() {
  // The daemon is stopped before its folder goes, because the pid file that "--kill" looks up lies
  // in there.
  run_process({"/usr/bin/pulseaudio", "--kill"}, {.env = server_environment(runtime_dir_), .timeout_seconds = 10});
  std::error_code ignored;
  std::filesystem::remove_all(runtime_dir_, ignored);
}

EnvironmentChanges PulseServer::environment() const { return server_environment(runtime_dir_); }

bool PulseServer::wait_for_playback(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto listed = run_process({"/usr/bin/pactl", "list", "short", "sink-inputs"},
                              {.env = environment(), .timeout_seconds = 5});
    std::size_t streams = 0;
    // The short listing has one line per stream, so two newlines mean two streams.
    for (char c : listed.out) streams += c == '\n' ? 1 : 0;
    if (streams >= count) return true;
    // The deadline is tested after the count, so even a limit of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tandor::testing
