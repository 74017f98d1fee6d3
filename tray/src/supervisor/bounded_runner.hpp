#pragma once
// Runs a one-shot engine command to its end on the calling worker thread: cancellable at any
// moment, given up after a time-out, each stream capped, and never leaving a child or a reader
// behind.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/process/child_process.hpp"

namespace tandor::tray {

struct BoundedOutput {
  std::string out;
  std::string err;
  std::uint32_t exit_code = 0;  // a signal death is 128 + the signal
};

struct BoundedRun {
  std::string_view name;
  std::chrono::seconds timeout;
  std::size_t max_bytes;
};

inline constexpr BoundedRun kWindowEnumerationRun{"window enumeration", std::chrono::seconds(10), 4194304};
inline constexpr BoundedRun kTroubleshootCommandRun{"troubleshoot command", std::chrono::seconds(30), 65536};
inline constexpr BoundedRun kRepairNetworkCommandRun{"repair-network command", std::chrono::seconds(90), 16384};

// Errors: "could not run {name}" (cause: the system's reason), "{name} cancelled",
// "{name} timed out", "{name} output too large", or a read or inspection error unchanged.
Result<BoundedOutput> run_bounded_child(process::ChildCommand command, const std::atomic<bool>& cancel, const BoundedRun& run);

}  // namespace tandor::tray
