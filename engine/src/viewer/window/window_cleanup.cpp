/*
 * Turns the outcome of joining the window thread into a log line and ends the process when asked
 * to. The line built for the abort takes its detail from debug_text, which uses error_text for a
 * failure inside Joined. The visitors name every alternative, so a new one in either variant does
 * not compile until it gets a text.
 */
#include "engine/src/viewer/window/window_cleanup.hpp"

#include <cstdlib>

#include "common/output.hpp"

namespace tandor::engine::viewer {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string error_text(const WindowCleanupError& error) {
  return std::visit(Overloaded{
                        [](const DestroyFailed& e) { return "DestroyFailed(" + std::to_string(e.code) + ")"; },
                        [](const WorkerPanicked&) { return std::string("WorkerPanicked"); },
                    },
                    error);
}

}  // namespace

std::string debug_text(const WindowJoinState& state) {
  // A filled result means failure, so an empty one prints as Joined(Ok).
  return std::visit(Overloaded{
                        [](const Joined& j) { return "Joined(" + (j.result ? error_text(*j.result) : "Ok") + ")"; },
                        [](const ThreadWaitFailed& w) { return "ThreadWaitFailed(" + std::to_string(w.code) + ")"; },
                        [](const SelfJoin&) { return std::string("SelfJoin"); },
                        [](const CompletionDisconnected&) { return std::string("CompletionDisconnected"); },
                        [](const Pending&) { return std::string("Pending"); },
                    },
                    state);
}

// Pending, a failed wait and the other states count as unclean, since none of them proves that the
// clean-up succeeded.
bool joined_cleanly(const WindowJoinState& state) {
  const auto* joined = std::get_if<Joined>(&state);
  return joined != nullptr && !joined->result;
}

std::string cleanup_failure_line(std::string_view phase, const WindowJoinState& state) {
  return "[window] unrecoverable native cleanup failure during " + std::string(phase) + ": " + debug_text(state) +
         "; aborting to avoid a live HWND/context leak";
}

void abort_on_cleanup_failure(std::string_view phase, const WindowJoinState& state) {
  output::err_line(cleanup_failure_line(phase, state));
  std::abort();
}

}  // namespace tandor::engine::viewer
