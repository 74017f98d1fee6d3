/*
 * Runs a child to its exit while one reader thread per output stream collects what it writes. The
 * calling thread polls for cancellation, the deadline and the exit, in that order. After an exit
 * it ends the rest of the child's group, joins the readers, and only then takes their messages
 * from the channel, so the results need no lock here. A guard owns the child and the readers, and
 * its release covers the early returns too.
 */
#include "tray/src/supervisor/bounded_runner.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "tray/src/background/child_holders.hpp"
#include "tray/src/background/result_channel.hpp"
#include "tray/src/background/worker_deadline.hpp"

namespace tandor::tray {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kReaderLimit = std::chrono::seconds(5);

enum class StreamKind { err = 0, out = 1 };

struct ReaderMessage {
  StreamKind kind;
  std::variant<std::string, Error> bytes;
};

// Reads to the end but at most `max_bytes` + 1 bytes, enough to tell "at the cap" from "over".
void read_bounded_stream(UniqueFd pipe, StreamKind kind, std::size_t max_bytes,
                         const ResultSender<ReaderMessage>& sender) {
  std::string bytes;
  char buffer[8192];
  std::optional<Error> failure;
  // With a cap of 16384 and full reads, the requests are 8192, 8192 and then 1 byte; getting that
  // last byte proves the output is over the cap.
  while (bytes.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    ssize_t got = ::read(pipe.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = system_error("could not read command output", errno);
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // Closed before the result is sent, so a child still writing past the cap meets a broken pipe
  // instead of blocking on a full one.
  pipe.reset();
  if (failure) {
    sender.send({kind, std::move(*failure)});
  } else {
    sender.send({kind, std::move(bytes)});
  }
}

WorkerThread start_reader(UniqueFd pipe, StreamKind kind, std::size_t max_bytes, ResultSender<ReaderMessage> sender) {
  return start_worker_thread(
      [pipe = std::make_shared<UniqueFd>(std::move(pipe)), kind, max_bytes, sender = std::move(sender)]() mutable {
        read_bounded_stream(std::move(*pipe), kind, max_bytes, sender);
      });
}

// Releases the guard on every way out.
struct GuardRelease {
  BoundedChild& guard;
  ~GuardRelease() { drop_bounded_child(guard); }
};

}  // namespace

Result<BoundedOutput> run_bounded_child(process::ChildCommand command, const std::atomic<bool>& cancel, const BoundedRun& run) {
  command.output = process::ChildStream::pipe;
  command.error = process::ChildStream::pipe;
  auto started = process::spawn_child(command);
  if (!started) return fail(Error(started.error().message()).context(fmt::format("could not run {}", run.name)));
  BoundedChild guard{.readers = {}, .name = std::string(run.name), .process = std::move(*started)};
  // Must be declared after `guard`: locals are destroyed in reverse order, so the release still
  // finds it alive.
  GuardRelease release{guard};
  std::optional<ResultReceiver<ReaderMessage>> receiver;
  {
    // This sender dies with the block, which leaves the readers' copies as the ones in use.
    auto [sender, channel] = make_result_channel<ReaderMessage>();
    receiver.emplace(std::move(channel));
    if (!guard.process.output) return fail("missing command stdout");
    if (!guard.process.error) return fail("missing command stderr");
    guard.readers.push_back(start_reader(std::move(guard.process.output), StreamKind::out, run.max_bytes, sender));
    guard.readers.push_back(start_reader(std::move(guard.process.error), StreamKind::err, run.max_bytes, sender));
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  process::ChildExit exit;
  for (;;) {
    // Leaving through an error drops the receiver first, so the readers' sends go nowhere.
    if (cancel.load(std::memory_order_acquire)) return fail(fmt::format("{} cancelled", run.name));
    // Checked before the exit state, so a child that ended during the last sleep before the
    // deadline is still reported as timed out.
    if (std::chrono::steady_clock::now() >= deadline) return fail(fmt::format("{} timed out", run.name));
    auto state = guard.process.try_wait();
    if (!state) return fail(Error(state.error().message()));
    if (*state) {
      exit = **state;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // What the child left running in its group would keep the pipes, and the readers, open.
  (void)guard.process.terminate();
  // The exchange empties the guard's list, so its release does not meet readers that were already
  // joined.
  for (auto& reader : std::exchange(guard.readers, {})) join_worker_with_deadline(std::move(reader), kReaderLimit, run.name);
  BoundedOutput output;
  // Death by signal 9 gives 137, the shell's convention.
  output.exit_code = static_cast<std::uint32_t>(exit.by_signal ? 128 + exit.code : exit.code);
  while (auto message = receiver->try_take()) {
    if (auto* error = std::get_if<Error>(&message->bytes)) return fail(*error);
    auto& bytes = std::get<std::string>(message->bytes);
    // A stream exactly at the cap passes; the reader's one extra byte is what fails here.
    if (bytes.size() > run.max_bytes) return fail(fmt::format("{} output too large", run.name));
    (message->kind == StreamKind::out ? output.out : output.err) = std::move(bytes);
  }
  return output;
}

}  // namespace tandor::tray
