#pragma once
// Engine children for tests: real processes in their own groups, with the session record their
// readers would have filled in.

#include <sys/wait.h>

#include <memory>
#include <string>

#include "tray/src/background/child_holders.hpp"

namespace tandor::tray::testing {

// A child running `script` under /bin/sh with `state` as what its readers recorded.
inline EngineChild fake_engine_child(const std::string& script, ChildSessionState state = {}) {
  process::ChildCommand command;
  command.argv = {"/bin/sh", "-c", script};
  command.output = process::ChildStream::null_device;
  command.error = process::ChildStream::null_device;
  auto process = process::spawn_child(command);
  if (!process) std::abort();
  auto session = std::make_shared<ChildSession>();
  session->state = std::move(state);
  return EngineChild{std::move(session), {}, std::move(*process)};
}

// Waits until the child has ended, leaving it for the code under test to reap.
inline void wait_until_ended(const EngineChild& child) {
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(child.process.pid()), &info, WEXITED | WNOWAIT);
}

inline EngineChild ended_child(int code, ChildSessionState state = {}) {
  EngineChild child = fake_engine_child("exit " + std::to_string(code), std::move(state));
  wait_until_ended(child);
  return child;
}

inline EngineChild running_child(ChildSessionState state = {}) { return fake_engine_child("exec sleep 60", std::move(state)); }

}  // namespace tandor::tray::testing
