#pragma once
// "operation-started" and "operation-finished" around each step of building a receive branch,
// so a slow or failing step can be found in a viewer's log.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"

namespace tandor::engine {

struct OperationPayload {
  std::string operation{};
  std::optional<std::string> element{};
  std::optional<std::string> factory{};
  std::optional<uint64_t> duration_ms{};
  std::optional<bool> success{};
};

// Members in the order operation, element, factory, duration_ms, success; absent ones left out.
std::string operation_payload_json(const OperationPayload& payload);

// Records one operation event through a writer the caller looked up before the step.
void emit_operation_event(const MediaDiagnosticsWriter& writer, std::string_view event, std::string_view role,
                          const OperationPayload& payload);

// Runs `step` between an "operation-started" and an "operation-finished" record. `step` takes
// no arguments and returns anything that tests as a success when converted to bool (a bool,
// gboolean, an element pointer, a Result); that value is handed back unchanged. A failed step is
// recorded as finished with "success" false before the caller sees the failure. Without a
// writer the step just runs.
template <class Step>
auto timed_operation(const MediaDiagnosticsWriter* writer, std::string_view role, OperationPayload what,
                     Step&& step) {
  if (writer == nullptr) return std::forward<Step>(step)();
  emit_operation_event(*writer, "operation-started", role, what);
  auto before = std::chrono::steady_clock::now();
  auto result = std::forward<Step>(step)();
  what.duration_ms = elapsed_millis(before, std::chrono::steady_clock::now());
  what.success = static_cast<bool>(result);
  emit_operation_event(*writer, "operation-finished", role, what);
  return result;
}

// The same with the process's writer, looked up once before the step.
template <class Step>
auto timed_operation(std::string_view role, OperationPayload what, Step&& step) {
  std::shared_ptr<MediaDiagnosticsWriter> writer = get_media_diagnostics_writer();
  return timed_operation(writer.get(), role, std::move(what), std::forward<Step>(step));
}

}  // namespace tandor::engine
