#include "tray/src/background/child_holders.hpp"

#include <fmt/format.h>
#include <utility>

#include "tray/src/background/client_error.hpp"
#include "tray/src/background/worker_deadline.hpp"

namespace tandor::tray {
namespace {

constexpr auto kBoundedReaderLimit = std::chrono::seconds(5);

void kill_and_reap_quietly(process::ChildProcess& process) {
  (void)process.terminate();
  (void)process.wait();
}

void record_exit(ChildSession& session, const process::ChildExit& exit) {
  std::lock_guard lock(session.mutex);
  // A signal death is a failure too; it is kept apart from the engine's own codes by its description.
  session.state.exit_code = static_cast<std::uint32_t>(exit.by_signal ? 128 + exit.code : exit.code);
  session.state.exit_description = process::describe_child_exit(exit);
  if (!exit.succeeded() && !session.state.error_line) {
    session.state.error_line = fmt::format("Tandor exited with {}", process::describe_child_exit(exit));
  }
}

}  // namespace

void join_registered_workers(EngineChild& child) {
  (void)child.process.terminate();
  child.registered_workers.join();
}

bool poll_engine_child(EngineChild& child) {
  auto exited = child.process.try_wait();
  if (exited && !*exited) return true;
  if (exited) {
    // Every line the readers took from the child is in the session before the exit shows; the
    // join kills what the child left running first, so its pipes close.
    join_registered_workers(child);
    record_exit(*child.session, **exited);
    return false;
  }
  {
    std::lock_guard lock(child.session->mutex);
    child.session->state.error_line = fmt::format("Could not inspect Tandor: {}", exited.error().message());
  }
  kill_and_reap_quietly(child.process);
  join_registered_workers(child);
  return false;
}

void drop_engine_child(EngineChild& child) {
  kill_and_reap_quietly(child.process);
  join_registered_workers(child);
}

void drop_engine_child(std::optional<EngineChild>& field) {
  if (!field) return;
  drop_engine_child(*field);
  field.reset();
}

void drop_login_session(std::optional<LoginChild>& field) {
  if (!field) return;
  kill_and_reap_quietly(field->process);
  field->readers.join();
  field.reset();
}

void drop_bounded_child(BoundedChild& guard) {
  auto exited = guard.process.try_wait();
  (void)guard.process.terminate();
  if (!exited || !*exited) {
    auto reaped = guard.process.wait();
    if (!reaped) abort_with_client_error(kBoundedReapContext, Error(reaped.error().message()));
  }
  auto readers = std::exchange(guard.readers, {});
  for (auto& reader : readers) join_worker_with_deadline(std::move(reader), kBoundedReaderLimit, guard.name);
}

}  // namespace tandor::tray
