// What the engine costs to start for the commands the desktop client and users run most: CPU time
// (user + system, over all the process's threads) of `tandor --help`, `tandor list --json` on an
// empty private display, `tandor logout`, `tandor login` against a relay that refuses at once, and
// `tandor serve` until it has answered /health; the median of 30 runs each. CPU time rather than
// wall time, since the machine is shared with other work; for `serve` also the wall time from its
// start until /health answers, which is how long a restarted relay keeps clients waiting. Also
// prints how many shared libraries `tandor --help` maps, and each of the programs `tandor` hands
// commands to.
//
//   bench_cli_startup [path/to/tandor]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace testing = tandor::testing;

constexpr int kRuns = 30;

struct Ended {
  int exit_code = -1;
  double cpu_ms = 0;
  std::optional<double> wall_ms{};  // from the start until it was ready, where that is measured
};

double cpu_ms(const rusage& usage) {
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Starts `argv` with `changes` applied to the environment, its output thrown away.
pid_t start(std::vector<std::string> argv, const testing::EnvironmentChanges& changes) {
  std::vector<std::string> environment = testing::merged_environment(changes);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, testing::c_strings(argv).data(),
                  testing::c_strings(environment).data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

Ended reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  return Ended{.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .cpu_ms = cpu_ms(usage)};
}

Ended run(const std::vector<std::string>& argv, const testing::EnvironmentChanges& changes) {
  const pid_t pid = start(argv, changes);
  return pid < 0 ? Ended{} : reap(pid);
}

// `serve` from its start until it has answered /health; ended right after, so what it spent is
// what getting ready cost.
Ended serve_until_healthy(const std::string& program) {
  const std::uint16_t port = testing::free_loopback_port();
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = start({program, "serve", "--addr", "127.0.0.1:" + std::to_string(port)},
                          {{"DISCORD_CLIENT_ID", std::nullopt},
                           {"TANDOR_TABLE_ACCOUNT", std::nullopt},
                           {"TANDOR_USAGE_LOGS", std::nullopt}});
  if (pid < 0) return {};
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  bool healthy = false;
  while (!healthy && std::chrono::steady_clock::now() < give_up) {
    healthy = testing::http_exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status == 200;
    if (!healthy) std::this_thread::sleep_for(1ms);
  }
  const auto ready = std::chrono::steady_clock::now();
  kill(pid, SIGKILL);
  Ended ended = reap(pid);
  ended.exit_code = healthy ? 0 : 1;
  ended.wall_ms = std::chrono::duration<double, std::milli>(ready - started).count();
  return ended;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Once>
void measure(const std::string& name, int expected_code, Once once) {
  std::vector<double> ms;
  std::vector<double> wall;
  for (int i = 0; i < kRuns; ++i) {
    const Ended ended = once();
    if (ended.exit_code != expected_code) {
      std::printf("%-34s ended with %d instead of %d\n", name.c_str(), ended.exit_code, expected_code);
      return;
    }
    ms.push_back(ended.cpu_ms);
    if (ended.wall_ms) wall.push_back(*ended.wall_ms);
  }
  std::printf("%-34s CPU median %6.2f ms  (min %.2f, max %.2f; %d runs)\n", name.c_str(), median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), kRuns);
  if (!wall.empty()) {
    std::printf("%-34s wall median %5.2f ms  (min %.2f, max %.2f) from start to ready\n", "", median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()));
  }
}

// The shared objects the dynamic loader maps for `program`, the loader and the vDSO left out.
int mapped_libraries(const std::string& program) {
  auto listed = testing::run_process({program}, {.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}}});
  int count = 0;
  for (std::size_t at = 0; at < listed.out.size();) {
    std::size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string line = listed.out.substr(at, end - at);
    if (line.find(" => /") != std::string::npos) ++count;
    at = end + 1;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : testing::built_program("tandor");
  testing::TempFolder appdata;

  measure("tandor --help", 0, [&] { return run({program, "--help"}, {}); });

  tandor::x11::testing::Xvfb display;
  if (display.running()) {
    measure("tandor list --json (empty display)", 0,
            [&] { return run({program, "list", "--json"}, {{"DISPLAY", display.display()}}); });
  } else {
    std::printf("tandor list --json: no private X server could be started\n");
  }
  display.stop();

  measure("tandor logout", 0, [&] { return run({program, "logout"}, {{"APPDATA", appdata.path().string()}}); });
  // Nothing listens on the port: the sign-in fails at its first request.
  const std::string refused = "ws://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/ws";
  measure("tandor login (relay refuses)", 1, [&] {
    return run({program, "login", "--server", refused}, {{"APPDATA", appdata.path().string()}});
  });
  measure("tandor serve until /health answers", 0, [&] { return serve_until_healthy(program); });

  std::printf("shared libraries mapped by tandor --help: %d\n", mapped_libraries(program));
  const auto folder = std::filesystem::path(program).parent_path();
  for (const char* other : {"tandor-plain", "tandor-media"}) {
    if (std::filesystem::exists(folder / other)) {
      std::printf("shared libraries mapped by %s: %d\n", other, mapped_libraries((folder / other).string()));
    }
  }
  return 0;
}
