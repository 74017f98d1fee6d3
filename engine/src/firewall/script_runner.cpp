/*
 * Runs the interpreter with its parameters in environment variables while three worker threads
 * feed it the script and drain its two output streams. Meanwhile the calling thread polls for the
 * child's exit, the deadline and the requester. It then kills the group and reaps the child, and
 * only after that joins the workers, since the open pipe ends are what could keep them waiting. A
 * vanished requester outranks a timeout, a timeout outranks truncated streams, and only a run with
 * none of these has its exit code and output interpreted.
 */
#include "engine/src/firewall/script_runner.hpp"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "common/output.hpp"
#include "common/thread_name.hpp"
#include "common/unicode.hpp"
#include "platform/process/child_process.hpp"

namespace tandor::engine::firewall {
namespace {

using Clock = std::chrono::steady_clock;

struct PipeCapture {
  std::string bytes{};
  bool overflowed = false;
};

PipeCapture read_child_pipe(UniqueFd pipe, std::size_t cap) {
  PipeCapture capture;
  std::array<char, 4096> buffer{};
  while (true) {
    ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a failed read counts as the end of the pipe
    // This cannot wrap below zero, because no more than the remaining room is ever appended. With
    // a cap of 16384 and 16000 bytes held, a read of 1000 keeps 384 and sets overflowed.
    std::size_t room = cap - capture.bytes.size();
    std::size_t keep = std::min(room, static_cast<std::size_t>(got));
    capture.bytes.append(buffer.data(), keep);
    // Reading goes on past the cap so that the child never blocks on a full pipe.
    if (keep < static_cast<std::size_t>(got)) capture.overflowed = true;
  }
  return capture;
}

// Takes the pipe by value so that it closes on return; the interpreter reads the script until that
// end of input.
bool feed_firewall_script(UniqueFd pipe, const std::string& script) {
  // A child that closed its input early must fail this write, not end the engine.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to the calling thread, here the fw-stdin worker, so the rest of the engine
  // keeps its signal handling. The write then fails with EPIPE and the function returns false.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::size_t written = 0;
  while (written < script.size()) {
    ssize_t put = ::write(pipe.get(), script.data() + written, script.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

template <class T>
struct PipeWorker {
  std::thread thread;
  std::future<T> result;
};

template <class T, class Body>
PipeWorker<T> start_worker(std::string_view name, Body body) {
  std::packaged_task<T()> task(std::move(body));
  // The future must be taken before the task is moved into the thread below.
  PipeWorker<T> worker{{}, task.get_future()};
  worker.thread = std::thread([name = std::string(name), task = std::move(task)]() mutable {
    set_current_thread_name(name);
    task();
  });
  return worker;
}

// Joins happen after the whole group was killed and the child reaped, so every pipe's far end is
// closed; a worker still running then is stuck for good, and hanging here would hang the engine.
template <class T>
std::optional<T> join_pipe_worker(PipeWorker<T>& worker, std::chrono::milliseconds deadline) {
  if (!worker.thread.joinable()) return std::nullopt;
  if (worker.result.wait_for(deadline) != std::future_status::ready) {
    output::err_line("Windows policy pipe cleanup exceeded its deadline");
    std::abort();
  }
  worker.thread.join();
  return worker.result.get();
}

bool requester_gone(const std::optional<ScriptRequester>& requester) {
  if (!requester) return false;
  // A requester that cannot be watched counts as gone, and so does a failed wait below: doubt
  // cancels the run.
  if (requester->watch == nullptr) return true;
  auto waited = process::wait_for_exit(*requester->watch, std::chrono::milliseconds(0));
  // With a wait of zero, timed_out means that the process is still alive.
  return !waited || *waited != process::WaitOutcome::timed_out;
}

// A child that a signal ended has no exit code the script could have meant.
constexpr int kEndedBySignal = -1;

// Kills the whole group (anything the script started, even after the child itself ended), then
// reaps the child. Gives its exit code (kEndedBySignal after a signal), or nothing when reaping
// failed.
std::optional<int> end_script_child(process::ChildProcess& child) {
  (void)child.terminate();
  auto ended = child.wait();
  if (!ended) return std::nullopt;
  // The value -1 matches neither code that decide accepts, so a killed child ends as
  // "unexpected-exit".
  return ended->by_signal ? kEndedBySignal : ended->code;
}

FirewallScriptOutcome failed(std::string reason) { return outcome::Failed{std::move(reason)}; }

// Exit code 1 must come with a readable script error and 0 with facts or a cancelled marker that
// is true; output that does not fit its code is "malformed".
FirewallScriptOutcome decide(int exit_code, const std::string& output_bytes) {
  if (!unicode::is_valid_utf8(output_bytes)) return failed("malformed");
  std::string_view text = unicode::trim_white_space(output_bytes);
  if (exit_code == 1) {
    auto error = read_script_error(text);
    if (error) return outcome::ScriptFailed{std::move(*error)};
    return failed("malformed");
  }
  if (exit_code == 0) {
    if (auto facts = read_firewall_facts(text)) return outcome::Facts{std::move(*facts)};
    if (read_cancelled_marker(text) == std::optional<bool>(true)) return outcome::Cancelled{};
    return failed("malformed");
  }
  return failed("unexpected-exit");
}

std::vector<std::pair<std::string, std::string>> script_environment(FirewallScriptAction action,
                                                                    std::string_view executable_path,
                                                                    const std::optional<ScriptRequester>& requester,
                                                                    const ScriptInterpreter& interpreter) {
  std::vector<std::pair<std::string, std::string>> environment{
      {"TANDOR_FW_ACTION", std::string(action_text(action))},
      {"TANDOR_FW_EXE", std::string(executable_path)},
      {"TANDOR_FW_SYSTEM32", interpreter.system_folder},
  };
  if (requester) environment.emplace_back("TANDOR_FW_REQUESTER_PID", std::to_string(requester->pid));
  return environment;
}

}  // namespace

std::string_view action_text(FirewallScriptAction action) {
  return action == FirewallScriptAction::Inspect ? "Inspect" : "Repair";
}

std::optional<ScriptInterpreter> platform_script_interpreter() {
  // The script needs Windows PowerShell and its firewall module; Linux has neither.
  return std::nullopt;
}

FirewallScriptOutcome run_firewall_script(FirewallScriptAction action, std::string_view executable_path,
                                          std::optional<ScriptRequester> requester,
                                          const ScriptInterpreter& interpreter, const ScriptLimits& limits) {
  if (interpreter.argv.empty() || interpreter.system_folder.empty() || !unicode::is_valid_utf8(interpreter.system_folder)) {
    return failed("system32-unavailable");
  }
  // Taken before the spawn, so the time needed to start the child counts against the limit too.
  const auto deadline = Clock::now() + limits.deadline;
  // Checked before the spawn so that nothing is started for a requester that has already ended.
  if (requester_gone(requester)) return outcome::Cancelled{};

  auto child = process::spawn_child(process::ChildCommand{
      .argv = interpreter.argv,
      .environment = process::environment_with(script_environment(action, executable_path, requester, interpreter)),
      .input = process::ChildStream::pipe,
  });
  if (!child) return requester_gone(requester) ? FirewallScriptOutcome(outcome::Cancelled{}) : failed("no-exit-code");

  // Input and both outputs must move at the same time. If the script were written first, a child
  // stuck on a full output pipe would stop reading, and both sides would wait for each other.
  auto stdout_reader = start_worker<PipeCapture>(
      "fw-stdout", [pipe = std::move(child->output), cap = limits.output_cap]() mutable {
        return read_child_pipe(std::move(pipe), cap);
      });
  auto stderr_reader = start_worker<PipeCapture>(
      "fw-stderr", [pipe = std::move(child->error), cap = limits.output_cap]() mutable {
        return read_child_pipe(std::move(pipe), cap);
      });
  // The reference to interpreter stays valid because the writer is joined before this function
  // returns.
  auto writer = start_worker<bool>("fw-stdin", [pipe = std::move(child->input), &interpreter]() mutable {
    return feed_firewall_script(std::move(pipe), interpreter.script);
  });

  bool forced = false;
  while (true) {
    if (requester_gone(requester)) {
      forced = true;
      break;
    }
    auto polled = child->try_wait();
    if (polled && *polled) break;
    // A failed poll ends the run like an expired deadline, and both are reported as "timeout".
    if (!polled || Clock::now() >= deadline) {
      forced = true;
      break;
    }
    std::this_thread::sleep_for(limits.poll_interval);
  }
  // Needed after a normal exit as well: a process the script left behind could hold the pipes open
  // and keep the readers from finishing.
  std::optional<int> exit_code = end_script_child(*child);

  auto fed = join_pipe_worker(writer, limits.join_deadline);
  auto out = join_pipe_worker(stdout_reader, limits.join_deadline);
  auto err = join_pipe_worker(stderr_reader, limits.join_deadline);
  // A script that was not written completely counts as truncated even if the child exited with 0,
  // since only part of it may have run.
  bool truncated = !fed || !*fed || !out || !err || out->overflowed || err->overflowed;

  // Asked once more because the requester may have ended since the last poll; even a repair that
  // ran to its end is then reported as Cancelled.
  if (requester_gone(requester)) return outcome::Cancelled{};
  if (forced) return failed("timeout");
  if (truncated) return failed("truncated");
  if (!exit_code) return failed("no-exit-code");
  return decide(*exit_code, out->bytes);
}

}  // namespace tandor::engine::firewall
