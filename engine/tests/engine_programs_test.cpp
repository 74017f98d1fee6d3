// `tandor` and the two programs it hands commands to: which libraries each command's program
// maps, that a command carries on in the process the caller started, and what a missing program
// gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shared objects the dynamic loader would map for `program`, one path each.
std::vector<std::string> mapped_libraries(const std::string& program) {
  auto listed = run_process({program}, {.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}}});
  std::vector<std::string> libraries;
  std::size_t at = 0;
  while (at < listed.out.size()) {
    std::size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string line = listed.out.substr(at, end - at);
    if (auto arrow = line.find(" => "); arrow != std::string::npos) libraries.push_back(line.substr(arrow + 4));
    at = end + 1;
  }
  return libraries;
}

TEST(EnginePrograms, OnlyTheMediaProgramMapsMediaGraphicsOrSoundLibraries) {
  const char* media_libraries[] = {"libgst", "libcairo", "libpango", "librsvg", "libpulse", "libfreetype", "libgdk"};
  struct Case {
    std::string program;
    bool maps_media;
  } cases[] = {{"tandor", false}, {"tandor-plain", false}, {"tandor-media", true}};
  for (const auto& c : cases) {
    const auto libraries = mapped_libraries(built_program(c.program));
    ASSERT_FALSE(libraries.empty()) << c.program;
    bool maps_media = false;
    for (const auto& library : libraries) {
      for (const char* media : media_libraries) {
        if (library.find(media) != std::string::npos) maps_media = true;
      }
    }
    EXPECT_EQ(maps_media, c.maps_media) << c.program;
  }
}

TEST(EnginePrograms, AHandedOverCommandRunsOnInTheProcessThatWasStarted) {
  // The client supervises the process it started; it must be the one that serves.
  RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  std::error_code error;
  const fs::path image = fs::read_symlink("/proc/" + std::to_string(relay.pid()) + "/exe", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(image.filename(), "tandor-plain");
  EXPECT_EQ(http_exchange(relay.port(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 200);
}

TEST(EnginePrograms, AProgramMissingBesideTandorIsOneErrorLine) {
  TempFolder alone;
  const fs::path front = alone.path() / "tandor";
  fs::copy_file(built_program("tandor"), front);
  TempFolder appdata;
  const ProcessOptions options{.env = {{"APPDATA", appdata.path().string()}, {"DISPLAY", std::nullopt}}};

  struct Case {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {{{"list", "--json"}, "tandor-plain"}, {{"record", "--hwnd", "1", "--seconds", "1"}, "tandor-media"}};
  for (const auto& c : cases) {
    std::vector<std::string> argv{front.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv, options);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, "Error: could not start " + (alone.path() / c.missing).string() + ": No such file or directory\n");
  }

  // What `tandor` runs itself still works without either.
  auto logout = run_process({front.string(), "logout"}, options);
  EXPECT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_EQ(logout.out, "Signed out.\n");
  auto help = run_process({front.string(), "--help"}, options);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Low-overhead window streaming for friends\n")) << help.out;
}

}  // namespace
}  // namespace tandor::testing
