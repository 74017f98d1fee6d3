/*
 * Keeps one media diagnostics log for the whole test binary and reads it back as JSON lines. A
 * global gtest environment installs the diagnostics context over a temporary folder before the
 * first test and closes it after the last. The readers open and parse the file afresh on each
 * call, so no read position is shared between tests. Waiting for an event polls that reader, and
 * listing the events before a marker builds on the waiting.
 */
#include "engine/tests/support/media_log.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/json/reader.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::testing {
namespace {

class MediaLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    folder_ = std::make_unique<tandor::testing::TempFolder>();
    context_ = std::make_shared<MediaDiagnosticsContext>(MediaDiagnosticsSettings{.log_dir = folder_->path().string()});
    ASSERT_TRUE(install_media_diagnostics(context_));
    ASSERT_TRUE(media_diagnostics_enabled());
  }
  // The context is closed before the folder is removed, because the log file lives in that folder.
  void TearDown() override {
    close_media_diagnostics(context_);
    folder_.reset();
  }
  std::filesystem::path log() const {
    return folder_->path() / ("tandor-media-" + std::to_string(::getpid()) + ".jsonl");
  }

 private:
  std::unique_ptr<tandor::testing::TempFolder> folder_;
  std::shared_ptr<MediaDiagnosticsContext> context_;
};

// Registered during static initialisation, so it is in place before the tests run. gtest owns and
// deletes the environment; this pointer only borrows it.
auto* const g_environment =
    static_cast<MediaLogEnvironment*>(::testing::AddGlobalTestEnvironment(new MediaLogEnvironment));

// A missing or non-string event gives an empty string, so such a line still takes a place in the
// list of media_events_before_marker.
std::string event_of(const json::Value& line) {
  const json::Value* event = line.find("event");
  return event != nullptr && event->is_string() ? event->as_string() : std::string();
}

}  // namespace

std::filesystem::path media_log_path() { return g_environment->log(); }

std::vector<json::Value> media_log_lines(std::string_view role) {
  std::vector<json::Value> lines;
  std::ifstream in(g_environment->log());
  std::string text;
  while (std::getline(in, text)) {
    // A last line without its newline is still being written: the next read gets it whole.
    if (in.eof()) break;
    auto parsed = json::parse(text);
    // A line that does not parse fails the running test, but the lines after it are still read.
    if (!parsed) {
      ADD_FAILURE() << "unreadable log line: " << text;
      continue;
    }
    const json::Value* line_role = parsed->find("role");
    if (line_role != nullptr && line_role->is_string() && line_role->as_string() == role) {
      lines.push_back(std::move(*parsed));
    }
  }
  return lines;
}

json::Value wait_for_media_event(std::string_view role, std::string_view event, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The log is read before the deadline is checked, so even a limit of zero gets one full read.
    for (auto& line : media_log_lines(role)) {
      if (event_of(line) == event) return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> media_events_before_marker(std::string_view role) {
  emit_media_event("test-marker", role, json::Value::object());
  EXPECT_FALSE(wait_for_media_event(role, "test-marker").is_null()) << "marker never written";
  std::vector<std::string> events;
  for (const auto& line : media_log_lines(role)) {
    std::string event = event_of(line);
    // The list ends at the role's first marker in the file, and the marker itself is left out.
    if (event == "test-marker") break;
    events.push_back(event);
  }
  return events;
}

}  // namespace tandor::engine::testing
