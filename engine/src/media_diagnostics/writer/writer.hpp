#pragma once
// The process's one media diagnostics log, tandor-media-<pid>.jsonl: started by the first event,
// fed by any thread through a bounded channel, drained by one thread within a byte budget, and
// closed by the entry once the command has returned. Best effort: nothing here may stall media.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "engine/src/media_diagnostics/writer/line_channel.hpp"

namespace tandor::engine {

struct MediaDiagnosticsSettings {
  std::string log_dir{};
  std::optional<std::string> build_id{};
  std::optional<std::string> run_id{};
  std::optional<std::string> device_id{};
  std::optional<std::string> test_profile{};
};

inline constexpr std::uint64_t kMediaLogBudgetBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMediaLineChannelCapacity = 128;

class MediaDiagnosticsWriter {
 public:
  MediaDiagnosticsWriter(const MediaDiagnosticsSettings& settings, std::shared_ptr<LineChannel> channel);

  const std::optional<std::string>& build() const { return build_; }
  const std::optional<std::string>& run() const { return run_; }
  const std::optional<std::string>& device() const { return device_; }
  const std::optional<std::string>& profile() const { return profile_; }
  std::chrono::steady_clock::time_point start() const { return start_; }

  // A copy of the sending end, or nothing once the log was closed.
  std::optional<LineSender> sender() const;
  void drop_sender();

 private:
  std::optional<std::string> build_, run_, device_, profile_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex sender_mutex_;
  std::optional<LineSender> sender_;
};

// Pending (settings, nothing touched yet) -> Running (file open, thread running) -> Closed.
// A start is attempted at most once: the state is Closed before the attempt's outcome is known.
class MediaDiagnosticsContext {
 public:
  explicit MediaDiagnosticsContext(MediaDiagnosticsSettings settings) : state_(std::move(settings)) {}

  std::shared_ptr<MediaDiagnosticsWriter> writer();
  void close();

 private:
  struct Running {
    std::shared_ptr<MediaDiagnosticsWriter> writer;
    std::thread thread;
  };
  struct Closed {};

  std::mutex mutex_;
  std::variant<MediaDiagnosticsSettings, Running, Closed> state_;
};

// The process-wide set-once slot. Installing twice keeps the first context.
bool install_media_diagnostics(std::shared_ptr<MediaDiagnosticsContext> context);

// The running writer (started by this call when the slot is pending), or nothing.
std::shared_ptr<MediaDiagnosticsWriter> get_media_diagnostics_writer();
bool media_diagnostics_enabled();

// Ends the channel, lets the thread write every queued line, and joins it. No-op for nothing.
void close_media_diagnostics(const std::shared_ptr<MediaDiagnosticsContext>& context);

struct MediaLogFile {
  int fd;
  std::filesystem::path path;
  std::uint64_t budget;
};

// The writer thread's body: appends each line and a line feed while the budget lasts, stops
// at the first write failure (reported once), and returns when the channel is closed and empty.
void write_media_diagnostics(std::shared_ptr<LineChannel> channel, MediaLogFile file);

}  // namespace tandor::engine
