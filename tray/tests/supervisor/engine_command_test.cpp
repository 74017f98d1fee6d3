/*
 * Checks how the engine's command and environment are built from the client's path, where
 * diagnostics are kept, and which media logs are pruned. `engine_command_for` reads the process
 * environment and also prunes the diagnostics folder, so these tests set variables and create
 * folders before they call it. The pruning rules are then tested on their own through
 * `PruneFolder`, which gives `prune_media_logs` a fixed current time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <unistd.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/media_log_pruning.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using tandor::testing::ScopedEnv;
using tandor::testing::TempFolder;

// Returns `nullopt` for a variable that is absent and an empty string for one that is set to
// nothing; the tests rely on that difference. The `=` in the prefix keeps `PATH` from matching a
// longer name such as `PATHEXT`.
std::optional<std::string> variable(const process::ChildCommand& command, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : *command.environment) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

TEST(EngineCommand, EngineBesideTheClientWithItsEnvironment) {
  TempFolder client;
  TempFolder local;
  ScopedEnv env;
  env.set("PATH", "/usr/bin");
  env.set("LOCALAPPDATA", local.path().c_str());
  env.set("TANDOR_MEDIA_DIAGNOSTICS", nullptr);
  // This folder makes the runtime count as bundled, which is why its path is expected in front of
  // the old PATH below.
  std::filesystem::create_directories(client.path() / "gstreamer" / "bin");
  RuntimeSearch search{client.path(), {"/nonexistent"}};
  const auto diagnostics = local.path() / "tandor" / "diagnostics";
  std::filesystem::create_directories(diagnostics);
  std::ofstream(diagnostics / "tandor-media-1.jsonl") << "{}";
  // Eight days is past the seven-day limit, so building the command must delete this log.
  std::filesystem::last_write_time(diagnostics / "tandor-media-1.jsonl",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8));

  auto command = engine_command_for(client.path() / "tandor-tray", search);
  EXPECT_FALSE(std::filesystem::exists(diagnostics / "tandor-media-1.jsonl")) << "old logs are pruned on every start";
  ASSERT_TRUE(command);
  EXPECT_EQ(command->argv, std::vector<std::string>{(client.path() / "tandor").string()});
  EXPECT_EQ(variable(*command, "PATH"), (client.path() / "gstreamer" / "bin").string() + ":/usr/bin");
  EXPECT_EQ(variable(*command, "TANDOR_UI_PID"), std::to_string(::getpid()));
  EXPECT_EQ(variable(*command, "TANDOR_MEDIA_DIAGNOSTICS"), (local.path() / "tandor" / "diagnostics").string());
  EXPECT_EQ(variable(*command, "TANDOR_TEST_PROFILE"), "beta");
  EXPECT_EQ(variable(*command, "TANDOR_BUILD_ID"), std::string(client_build_id()));
  EXPECT_EQ(client_build_id().size(), 40u);
}

TEST(EngineCommand, SystemRuntimeLeavesPathAndSetDiagnosticsAddNothing) {
  TempFolder client;
  TempFolder system;
  ScopedEnv env;
  env.set("PATH", nullptr);
  env.set("TANDOR_MEDIA_DIAGNOSTICS", "");
  env.set("TANDOR_TEST_PROFILE", nullptr);
  // The client folder has no `gstreamer` and the first system candidate does not exist, so the
  // search has to move on to the second.
  RuntimeSearch search{client.path(), {"/nonexistent", system.path()}};
  auto runtime = find_gstreamer_runtime(search);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, system.path());
  EXPECT_FALSE(runtime->bundled);

  auto command = engine_command_for(client.path() / "tandor-tray", search);
  ASSERT_TRUE(command);
  // With a system runtime nothing is added to PATH, so an unset PATH stays unset for the child.
  EXPECT_FALSE(variable(*command, "PATH"));
  // An empty value still counts as set, so the default diagnostics folder does not replace it.
  EXPECT_EQ(variable(*command, "TANDOR_MEDIA_DIAGNOSTICS"), "");
  EXPECT_FALSE(variable(*command, "TANDOR_TEST_PROFILE"));
  EXPECT_FALSE(find_gstreamer_runtime(RuntimeSearch{client.path(), {"/nonexistent"}}));
}

TEST(EngineCommand, BundledRuntimeWithoutPathGivesTheFolderAndALoneSeparator) {
  TempFolder client;
  ScopedEnv env;
  env.set("PATH", nullptr);
  std::filesystem::create_directories(client.path() / "gstreamer" / "bin");
  auto command = engine_command_for(client.path() / "tandor-tray", RuntimeSearch{client.path(), {}});
  ASSERT_TRUE(command);
  EXPECT_EQ(variable(*command, "PATH"), (client.path() / "gstreamer" / "bin").string() + ":");
  // A bare file name has an empty parent path, so there is no folder in which to look for the
  // engine.
  EXPECT_EQ(engine_command_for("tandor-tray", {}).error().message(), "no parent directory");
}

// A desktop session sets no Windows variables: the diagnostics folder then lives in the XDG state
// folder, where the engine's logs and the troubleshooting history meet.
TEST(EngineCommand, DiagnosticsFolderFollowsTheLocalStateFolder) {
  struct Case {
    const char* local;
    const char* state;
    const char* home;
    std::optional<std::string> folder;
  };
  // LOCALAPPDATA wins over XDG_STATE_HOME, which wins over HOME. An empty XDG_STATE_HOME is passed
  // over like an unset one, and with none of the three there is no folder.
  const Case cases[] = {
      {"/l", "/s", "/h", "/l/tandor/diagnostics"},
      {nullptr, "/s", "/h", "/s/tandor/diagnostics"},
      {nullptr, "", "/h", "/h/.local/state/tandor/diagnostics"},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    // All three variables are set or unset for each case, so the machine's own values cannot
    // decide the result.
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_STATE_HOME", c.state);
    env.set("HOME", c.home);
    auto folder = media_diagnostics_dir();
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.folder) << c.folder.value_or("none");
  }
}

// The match is case-sensitive at both ends and the name must finish with `.jsonl`; what stands
// between need not be a number.
TEST(MediaLogPruning, NamesThatArePrunable) {
  EXPECT_TRUE(is_prunable_media_log("tandor-media-12.jsonl"));
  EXPECT_TRUE(is_prunable_media_log("tandor-media-x.jsonl"));
  EXPECT_FALSE(is_prunable_media_log("tandor-media-12.JSONL"));
  EXPECT_FALSE(is_prunable_media_log("Tandor-media-12.jsonl"));
  EXPECT_FALSE(is_prunable_media_log("tandor-media-12.jsonl.old"));
  EXPECT_FALSE(is_prunable_media_log("other.jsonl"));
}

// Gives each test its own folder and one `now_`, used both to date the logs and to prune them, so
// that ages at the limit are exact.
class PruneFolder : public ::testing::Test {
 protected:
  // A log whose last write was `age` before `now_`, of `size` bytes (sparse).
  std::filesystem::path log(int index, std::chrono::nanoseconds age, std::uintmax_t size = 0) {
    auto path = folder_.path() / ("tandor-media-" + std::to_string(index) + ".jsonl");
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
    // Set last, because creating and resizing the file would overwrite the time.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(now_ - age));
    return path;
  }
  std::vector<int> remaining() const {
    std::vector<int> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      auto name = entry.path().filename().string();
      // `tandor-media-` is 13 characters long, and `stoi` stops at the dot, so
      // `tandor-media-12.jsonl` gives 12.
      if (is_prunable_media_log(name)) left.push_back(std::stoi(name.substr(13)));
    }
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(left.begin(), left.end());
    return left;
  }
  TempFolder folder_;
  const Clock::WallTime now_ = std::chrono::system_clock::now();
};

// A log exactly seven days old, 604800 seconds, stays; one microsecond more and it goes. Files
// whose names do not match are left alone whatever their age.
TEST_F(PruneFolder, DeletesLogsOlderThanSevenDaysToTheNanosecond) {
  log(1, 604800s);
  log(2, 604800s + 1us);
  log(3, -1h);  // written "in the future": stays
  std::ofstream(folder_.path() / "notes.txt") << "kept";
  prune_media_logs(folder_.path(), now_);
  EXPECT_EQ(remaining(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "notes.txt"));
}

TEST_F(PruneFolder, KeepsAtMostSixtyFourFilesAndTwoHundredFiftySixMebibytes) {
  // Log 0 is the oldest at 100 minutes and log 69 the newest at 31. Together they take 70 MiB, far
  // below the size limit, so only the count of 64 can remove any.
  for (int i = 0; i < 70; ++i) log(i, std::chrono::minutes(100 - i), 1 << 20);
  prune_media_logs(folder_.path(), now_);
  auto left = remaining();
  ASSERT_EQ(left.size(), 64u);
  EXPECT_EQ(left.front(), 6) << "the 6 oldest go";
}

TEST_F(PruneFolder, OldestGoFirstUntilTheSizeFits) {
  // Ten logs of 40 MiB make 400 MiB. Dropping three leaves 280, still over 256, so a fourth goes
  // and 240 MiB remain.
  for (int i = 0; i < 10; ++i) log(i, std::chrono::minutes(100 - i), 40u << 20);
  prune_media_logs(folder_.path(), now_);
  EXPECT_EQ(remaining(), (std::vector<int>{4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace tandor::tray
