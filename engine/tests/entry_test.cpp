/*
 * Exercises the outermost layer of the engine, which runs one parsed command through a dispatch
 * callback and turns the result into an exit code. A failed Status or a thrown exception reaches
 * the report callback as an Error, which format_fatal_error flattens to a single line. The
 * diagnostics log has to be complete before that callback runs, so one test counts the log's lines
 * from inside it.
 */
#include "engine/src/main/entry.hpp"

#include <fstream>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/src/media_diagnostics/writer/events.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine {
namespace {

// Context goes in front of the inner message, and each CR or LF turns into one space. That is why
// "\r\n" leaves two spaces in the first case, while the tab in the second stays.
TEST(Entry, FatalErrorIsOneLineWithTheWholeChain) {
  struct Case {
    Error error;
    std::string line;
  } cases[] = {
      {Error("inner\r\nrest").context("outer"), "Error: outer: inner  rest"},
      {Error("a\nb\rc\td"), "Error: a b c\td"},
      {Error("plain"), "Error: plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fatal_error(c.error), c.line);
}

std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The only test in this program that installs the process-wide diagnostics slot.
TEST(Entry, LogIsOnDiskBeforeTheErrorIsReported) {
  testing::TempFolder tmp;
  auto context = std::make_shared<MediaDiagnosticsContext>(MediaDiagnosticsSettings{.log_dir = tmp.path().string()});
  ASSERT_TRUE(install_media_diagnostics(context));
  auto log = tmp.path() / ("tandor-media-" + std::to_string(::getpid()) + ".jsonl");

  constexpr std::size_t kEvents = 100;  // fits the channel, so none may be dropped
  auto dispatch = [&](const EngineCommand&) -> Status {
    for (std::size_t i = 0; i < kEvents; ++i) emit_state_event("ice-state", "watch", "Checking");
    return fail(Error("no route").context("watch failed"));
  };
  // Starts empty, and an empty optional never equals kEvents, so a report that was not called
  // fails the test too.
  std::optional<std::size_t> lines_at_report;
  std::string reported;
  auto report = [&](const Error& error) {
    lines_at_report = lines_in(log);
    reported = format_fatal_error(error);
  };

  EXPECT_EQ(run_parsed_command(Cli{Logout{}}, context, dispatch, report), kExitFailure);
  EXPECT_EQ(lines_at_report, kEvents);
  EXPECT_EQ(reported, "Error: watch failed: no route");
  EXPECT_EQ(get_media_diagnostics_writer(), nullptr);

  // The slot is empty by now, so this event must leave the file at 100 lines.
  emit_state_event("ice-state", "watch", "Closed");
  EXPECT_EQ(lines_in(log), kEvents);
}

// The thrown int does not derive from std::exception, so it has no text to add after the colon.
TEST(Entry, ACommandThatThrowsFailsWithOneErrorLine) {
  struct Case {
    std::function<Status()> body;
    const char* reported;
  } cases[] = {
      {[]() -> Status { throw std::runtime_error("pipeline gone"); }, "Error: unexpected failure: pipeline gone"},
      {[]() -> Status { throw 7; }, "Error: unexpected failure"},
  };
  for (const auto& c : cases) {
    std::string reported;
    int code = run_parsed_command(
        Cli{Logout{}}, nullptr, [&](const EngineCommand&) { return c.body(); },
        [&](const Error& error) { reported = format_fatal_error(error); });
    EXPECT_EQ(code, kExitFailure);
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(Entry, SuccessReportsNothing) {
  bool reported = false;
  int code = run_parsed_command(
      Cli{Logout{}}, nullptr, [](const EngineCommand&) -> Status { return {}; },
      [&](const Error&) { reported = true; });
  EXPECT_EQ(code, kExitSuccess);
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace tandor::engine
