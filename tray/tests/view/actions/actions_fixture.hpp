#pragma once
// The main window offscreen over a model whose engine is a fake `tandor` script: every child it
// starts writes its argument vector, one element a line, to "argv-<subcommand>" beside it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/tests/supervisor/fake_engine.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {

// "troubleshoot" prints the file "report" when there is one and otherwise runs until stopped.
inline constexpr const char* kRecordingEngine = R"(dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/argv.tmp" && mv "$dir/argv.tmp" "$dir/argv-$1"
if [ "$1" = troubleshoot ] && [ -e "$dir/report" ]; then cat "$dir/report"; exit 0; fi
exec sleep 60)";

class ActionsFixture : public ViewFixture {
 protected:
  ActionsFixture() : engine(kRecordingEngine) {
    env.set("LOCALAPPDATA", (runtime.path() / "local").c_str());
    env.set("TANDOR_MEDIA_DIAGNOSTICS", nullptr);
    std::filesystem::create_directories(runtime.path() / "gstreamer" / "bin");
    model->runtime_search.client_folder = runtime.path();
    model->relay_url = "ws://127.0.0.1:9/ws";
    model->hooks.engine_command = [this] { return engine_command_for(engine.client(), RuntimeSearch{}); };
    model->hooks.start_watch = [this](const std::string& code, const std::string& relay, std::size_t cascade) {
      ++watch_starts;
      return start_engine(watch_arguments(code, relay, static_cast<std::uint32_t>(cascade)));
    };
    model->hooks.start_host = [this](const WindowTarget& target, const HostSettings& settings) {
      ++host_starts;
      return start_engine(host_arguments(target, settings));
    };
  }

  Result<EngineChild> start_engine(const std::vector<std::string>& arguments) {
    auto command = model->hooks.prepare_engine();
    if (!command) return fail(command.error());
    command->argv.insert(command->argv.end(), arguments.begin(), arguments.end());
    return spawn_engine_session(std::move(*command));
  }

  // The arguments the fake engine was last started with for `subcommand`, once it has written
  // them (empty after 5 s without).
  std::vector<std::string> engine_argv(const std::string& subcommand) {
    const std::filesystem::path file = engine.folder() / ("argv-" + subcommand);
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Real time passes for the children and workers; the model's clock stays where it is.
  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      pump_background_events(*model);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  tandor::testing::ScopedEnv env;
  tandor::testing::TempFolder runtime;
  FakeEngine engine;
  int watch_starts = 0;
  int host_starts = 0;
};

}  // namespace tandor::tray::testing
