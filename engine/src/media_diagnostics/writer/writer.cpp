/*
 * Opens the media log on first use, feeds it from a thread of its own and ends it on close. A
 * process-wide slot holds one context. Asking that context for its writer opens the log, makes the
 * channel and starts the thread; later callers share the same writer and take copies of its
 * sending end. The thread runs until the last sending end is gone and the queue is drained, so
 * closing has to drop the writer's own end before it joins.
 */
#include "engine/src/media_diagnostics/writer/writer.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_io.hpp"
#include "common/output.hpp"
#include "common/thread_name.hpp"

namespace tandor::engine {
namespace {

// A raw pointer that can be read without a lock; slot_owner() holds the reference that keeps its
// target alive.
std::atomic<MediaDiagnosticsContext*> g_slot{nullptr};

// The slot's owner: installed once, lives until the process ends.
std::shared_ptr<MediaDiagnosticsContext>& slot_owner() {
  static std::shared_ptr<MediaDiagnosticsContext> owner;
  return owner;
}

std::optional<MediaLogFile> open_log(const MediaDiagnosticsSettings& settings) {
  std::filesystem::path folder(settings.log_dir);
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    output::err_line(fmt::format("[media-diagnostics] could not create log directory: {}", ec.message()));
    return std::nullopt;
  }
  std::filesystem::path path = folder / fmt::format("tandor-media-{}.jsonl", ::getpid());
  // O_APPEND puts each write at the end, so a file left by an earlier process with the same pid is
  // extended, not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    output::err_line(fmt::format("[media-diagnostics] could not open {}: {}", path.string(), std::strerror(err)));
    return std::nullopt;
  }
  std::uint64_t budget = kMediaLogBudgetBytes;
  if (struct stat st {}; ::fstat(fd, &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Bytes already in the file count against the budget: with 60 MiB there, 4 MiB are left. If
    // fstat fails, the full budget stands.
    budget = size >= kMediaLogBudgetBytes ? 0 : kMediaLogBudgetBytes - size;
  }
  return MediaLogFile{fd, std::move(path), budget};
}

}  // namespace

MediaDiagnosticsWriter::MediaDiagnosticsWriter(const MediaDiagnosticsSettings& settings,
                                               std::shared_ptr<LineChannel> channel)
    : build_(settings.build_id),
      run_(settings.run_id),
      device_(settings.device_id),
      profile_(settings.test_profile),
      start_(std::chrono::steady_clock::now()),
      sender_(LineSender(std::move(channel))) {}

std::optional<LineSender> MediaDiagnosticsWriter::sender() const {
  std::lock_guard lock(sender_mutex_);
  return sender_;
}

void MediaDiagnosticsWriter::drop_sender() {
  // Declared outside the locked block, so the sending end is destroyed after sender_mutex_ is
  // released. A second call finds nothing to take.
  std::optional<LineSender> taken;
  {
    std::lock_guard lock(sender_mutex_);
    taken.swap(sender_);
  }
}

std::shared_ptr<MediaDiagnosticsWriter> MediaDiagnosticsContext::writer() {
  std::lock_guard lock(mutex_);
  if (auto* running = std::get_if<Running>(&state_)) return running->writer;
  auto* pending = std::get_if<MediaDiagnosticsSettings>(&state_);
  if (pending == nullptr) return nullptr;

  // The settings are moved out first, because assigning Closed destroys the alternative that
  // `pending` points to.
  MediaDiagnosticsSettings settings = std::move(*pending);
  state_ = Closed{};
  auto file = open_log(settings);
  if (!file) return nullptr;

  auto channel = std::make_shared<LineChannel>(kMediaLineChannelCapacity);
  auto writer = std::make_shared<MediaDiagnosticsWriter>(settings, channel);
  std::thread thread(write_media_diagnostics, std::move(channel), std::move(*file));
  state_ = Running{writer, std::move(thread)};
  return writer;
}

void MediaDiagnosticsContext::close() {
  std::variant<MediaDiagnosticsSettings, Running, Closed> taken = Closed{};
  {
    std::lock_guard lock(mutex_);
    // The state is taken under the lock but joined outside it, so a concurrent writer() call gets
    // nothing at once instead of waiting for the log to drain.
    std::swap(taken, state_);
  }
  if (auto* running = std::get_if<Running>(&taken)) {
    running->writer->drop_sender();
    if (running->thread.joinable()) running->thread.join();
  }
}

bool install_media_diagnostics(std::shared_ptr<MediaDiagnosticsContext> context) {
  MediaDiagnosticsContext* expected = nullptr;
  if (!g_slot.compare_exchange_strong(expected, context.get())) return false;
  // Other threads can already see the pointer here; until this move, the parameter keeps the
  // context alive.
  slot_owner() = std::move(context);
  return true;
}

std::shared_ptr<MediaDiagnosticsWriter> get_media_diagnostics_writer() {
  MediaDiagnosticsContext* context = g_slot.load();
  if (context == nullptr) return nullptr;
  return context->writer();
}

bool media_diagnostics_enabled() { return get_media_diagnostics_writer() != nullptr; }

void close_media_diagnostics(const std::shared_ptr<MediaDiagnosticsContext>& context) {
  if (context) context->close();
}

void write_media_diagnostics(std::shared_ptr<LineChannel> channel, MediaLogFile file) {
  set_current_thread_name("media-diag");
  std::uint64_t written = 0;
  bool full = false;
  while (auto line = channel->recv()) {
    // Once full, the loop goes on receiving and discarding, so the queue still drains and the end
    // of the channel is still noticed.
    if (full) continue;
    // The extra 1 is the line feed. With a budget of 100 and 90 written, a 9-byte line just fits,
    // while a 10-byte line ends all writing.
    std::uint64_t need = written + line->size() + 1;
    if (need < written) need = UINT64_MAX;
    if (need > file.budget) {
      full = true;
      continue;
    }
    line->push_back('\n');
    if (!write_all_to_fd(file.fd, *line)) {
      int err = errno;
      output::err_line(fmt::format("[media-diagnostics] could not write {}: {}", file.path.string(), std::strerror(err)));
      break;
    }
    written = need;
  }
  channel->close_receiver();
  ::close(file.fd);
}

}  // namespace tandor::engine
