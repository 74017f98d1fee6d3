#pragma once
// The five local checks of `troubleshoot`: availability only. They ask the GStreamer registry
// which element factories exist (and let encoder choice build its probe chains); nothing is
// captured, encoded, decoded or played.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::engine::troubleshoot {

inline constexpr std::string_view kRuntimeSkipped =
    "Skipped because runtime is unavailable. Repair or update Tandor, then retry.";

// What the checks ask of the media runtime; tests give a registry of their own.
struct LocalCheckProbes {
  std::function<bool()> init_runtime{};
  std::function<bool(std::string_view)> factory_exists{};
  std::function<Result<EncoderChoice>()> select_encoder{};
};

// GStreamer itself: gst_init_check, the registry and automatic encoder choice.
LocalCheckProbes gstreamer_probes();

// The names without a factory, in input order.
std::vector<std::string> missing_factories(std::span<const std::string_view> names,
                                           const std::function<bool(std::string_view)>& factory_exists);

struct LocalChecks {
  std::array<TroubleshootCheck, 5> checks{};  // runtime, capture, encoder, decoder, audio
  bool runtime_ok = false;
};

LocalChecks run_local_checks(const LocalCheckProbes& probes);

}  // namespace tandor::engine::troubleshoot
