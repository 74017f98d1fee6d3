/*
 * Looks up the client by process id and turns what the process watch reports into a status or a
 * yes or no. Both the long wait and the instant check start from the same lookup, whose result has
 * three forms: an error, an empty optional for no process, or a watch.
 */
#include "updater/src/main/client_process.hpp"

#include <climits>
#include <thread>

#include "updater/src/main/failure_text.hpp"

namespace tandor::updater {

Result<std::optional<process::ProcessWatch>> open_client_process(std::uint32_t pid) {
  // Process ids here are positive ints: a larger id names no process.
  if (pid > static_cast<std::uint32_t>(INT_MAX)) return std::optional<process::ProcessWatch>();
  // The cast is lossless after the check above: 2147483647 passes, 2147483648 has already returned
  // empty.
  auto watch = process::watch_process(static_cast<pid_t>(pid));
  if (!watch) return fail(failure_with_cause("could not inspect the Tandor process", watch.error()));
  return std::move(*watch);
}

Status wait_for_client_exit(std::uint32_t pid, const ClientWait& wait) {
  auto client = open_client_process(pid);
  if (!client) return fail(client.error());
  // Already gone counts as success, without the pause.
  if (!client->has_value()) return {};

  auto outcome = process::wait_for_exit(**client, wait.longest);
  // The watch is released before the pause and before the outcome is examined.
  client->reset();
  if (!outcome) return fail(failure_with_cause("could not wait for Tandor to exit", outcome.error()));
  switch (*outcome) {
    case process::WaitOutcome::exited:
      std::this_thread::sleep_for(wait.pause_after_exit);
      return {};
    case process::WaitOutcome::timed_out:
      return fail("Tandor did not exit before the update timeout");
    case process::WaitOutcome::unexpected:
      break;
  }
  return fail("unexpected result while waiting for Tandor to exit");
}

bool client_has_exited(std::uint32_t pid) {
  auto client = open_client_process(pid);
  if (!client) return false;
  if (!client->has_value()) return true;
  // A zero wait only polls.
  auto outcome = process::wait_for_exit(**client, std::chrono::milliseconds(0));
  return outcome && *outcome == process::WaitOutcome::exited;
}

}  // namespace tandor::updater
