/*
 * Tests each chosen encoder in its own child process and turns the children's exit statuses into
 * one result. run_characterize_bitrate picks the names, then run_worker spawns a child for each in
 * turn and polls it until it ends or its run limit passes. Both that loop and the kill-and-wait
 * loop learn about the child through poll_worker, which never blocks. A failing encoder does not
 * stop the ones after it: its message is kept, and all are printed at the end, before the single
 * overall error.
 */
#include "engine/src/encoder_characterization/characterize_command.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fmt/format.h>
#include <thread>

#include "common/output.hpp"
#include "engine/src/encoder_characterization/characterization_worker.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "platform/process/spawn.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotSafe =
    "live bitrate mutation is not safe across the available H.265 and H.264 encoders; host budgeting remains disabled";

Error system_error(std::string message, const std::error_code& code) {
  return Error(std::move(message)).caused_by(Error(code.message()));
}

enum class Polled { Running, Exited, Failed };

// `status` is the raw wait status and must be decoded with the W* macros; it means something only
// for Exited, as `error` does only for Failed.
struct PollResult {
  Polled state = Polled::Running;
  int status = 0;
  std::error_code error{};
};

// Asks once whether the child has ended. Exited also means the child was reaped by this call, so
// its pid must not be polled or signalled again: the system may give it to another process.
PollResult poll_worker(pid_t pid) {
  int status = 0;
  pid_t waited;
  // A signal arriving during the call says nothing about the child, so EINTR is retried, not
  // reported as Failed.
  do waited = ::waitpid(pid, &status, WNOHANG);
  while (waited < 0 && errno == EINTR);
  if (waited < 0) return {Polled::Failed, 0, std::error_code(errno, std::system_category())};
  // With WNOHANG, 0 means the child exists but has not ended; the default PollResult is Running.
  if (waited == 0) return {};
  return {Polled::Exited, status, {}};
}

Result<std::vector<std::string>> chosen_encoders(const std::optional<std::string>& requested) {
  if (requested) {
    if (!characterized_encoder(*requested)) return fail(unsupported_encoder(*requested));
    return std::vector<std::string>{*requested};
  }
  std::vector<std::string> installed;
  // Walking the table keeps its order, so x265enc is tested before x264enc when both are
  // installed.
  for (const CharacterizedEncoder& entry : kCharacterizedEncoders) {
    if (factory_exists(entry.encoder)) installed.emplace_back(entry.encoder);
  }
  if (installed.empty()) return fail("no H.265 or H.264 encoder is available for characterization");
  return installed;
}

Result<std::vector<std::string>> own_worker_command(std::string_view encoder) {
  std::error_code error;
  // Resolving the link gives the running executable's own path, whatever the working directory or
  // the name it was started by.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(system_error("could not locate the Tandor executable", error));
  return std::vector<std::string>{program.string(), "characterize-bitrate-worker", "--encoder", std::string(encoder)};
}

// Nothing when the worker passed; otherwise the failure entry.
std::optional<std::string> run_worker(const std::string& encoder, const WorkerCommand& command,
                                      const WorkerLimits& limits) {
  auto entry = [&](const Error& error) { return fmt::format("{}: {}", encoder, error.full()); };
  // An empty std::function tests false, which selects this program's own worker command.
  Result<std::vector<std::string>> argv = command ? Result<std::vector<std::string>>(command(encoder))
                                                  : own_worker_command(encoder);
  if (!argv) return entry(argv.error());
  auto started = process::spawn_process(*argv);
  if (!started) {
    return entry(system_error(fmt::format("could not start {} characterization worker", encoder), started.error()));
  }
  pid_t pid = *started;
  const auto since = Clock::now();
  while (true) {
    PollResult polled = poll_worker(pid);
    if (polled.state == Polled::Exited) {
      // Both tests are needed: a child ended by a signal has no exit code, and it counts as a
      // failure just as a nonzero code does.
      if (WIFEXITED(polled.status) && WEXITSTATUS(polled.status) == 0) return std::nullopt;
      return fmt::format("{}: failed the safety gate", encoder);
    }
    if (polled.state == Polled::Failed) {
      // A failed poll does not prove that the child ended, so it is killed and waited for before
      // the error is returned.
      Status cleaned = wait_for_characterization_worker(pid, encoder, limits.reap);
      if (!cleaned) {
        return entry(Error(fmt::format("could not inspect {} characterization worker: {}; cleanup failed: {}", encoder,
                                       polled.error.message(), cleaned.error().full())));
      }
      return entry(system_error(fmt::format("could not inspect {} characterization worker", encoder), polled.error));
    }
    // Checked after the poll, so a worker found to have ended is judged by its status even if the
    // limit has just passed.
    if (Clock::now() - since >= limits.run) {
      Status stopped = wait_for_characterization_worker(pid, encoder, limits.reap);
      if (!stopped) return entry(stopped.error());
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.run).count();
      return entry(Error(fmt::format("characterization exceeded its {} second limit", seconds)));
    }
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace

Status wait_for_characterization_worker(pid_t worker, std::string_view encoder, std::chrono::milliseconds reap) {
  // ESRCH is let through: the process is already gone, and the polling below settles the outcome.
  if (::kill(worker, SIGKILL) != 0 && errno != ESRCH) {
    return fail(system_error(fmt::format("could not stop {} characterization worker", encoder),
                             std::error_code(errno, std::system_category())));
  }
  const auto deadline = Clock::now() + reap;
  while (true) {
    PollResult polled = poll_worker(worker);
    // The exit status is ignored here, because the aim is only that the child has ended and been
    // reaped.
    if (polled.state == Polled::Exited) return {};
    if (polled.state == Polled::Failed) {
      return fail(system_error(fmt::format("could not reap {} characterization worker", encoder), polled.error));
    }
    // The deadline is tested after a poll, so the child is looked at at least once even when
    // `reap` is zero.
    if (Clock::now() >= deadline) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(reap).count();
      return fail(fmt::format("{} characterization worker did not exit within {} seconds of termination", encoder,
                              seconds));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status run_characterize_bitrate(const std::optional<std::string>& encoder, const WorkerCommand& command,
                                const WorkerLimits& limits) {
  auto encoders = chosen_encoders(encoder);
  if (!encoders) return fail(std::move(encoders.error()));
  std::vector<std::string> failures;
  for (const std::string& name : *encoders) {
    if (auto failure = run_worker(name, command, limits)) failures.push_back(std::move(*failure));
  }
  if (failures.empty()) return {};
  for (const std::string& failure : failures) output::err_line(fmt::format("[bitrate-characterization] {}", failure));
  return fail(std::string(kNotSafe));
}

}  // namespace tandor::engine::encoder_characterization
