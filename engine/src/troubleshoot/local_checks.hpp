#pragma once
// The five local checks of `troubleshoot`: availability only. They ask the GStreamer registry
// which element factories exist (and let encoder choice build its probe chains), and the X
// display which of the extensions window capture reads through it has; nothing is captured,
// encoded, decoded or played.

#include <array>
#include <functional>
#include <optional>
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

// Window capture reads a window's own pixels from the copy Composite keeps of it, through shared
// memory, when Damage says it drew.
inline constexpr std::array<std::string_view, 3> kCaptureExtensions{"Composite", "MIT-SHM", "DAMAGE"};

// On a Wayland desktop only X11 programs are X clients, and Xwayland's root holds no pixels.
inline constexpr std::string_view kWaylandCaptureDetail =
    "This is a Wayland desktop: windows of X11 programs can be shared; the whole screen and windows of Wayland "
    "programs cannot.";

// What the X display tells about capture on it.
struct CaptureDisplay {
  std::vector<std::string> lacking{};  // the extensions of kCaptureExtensions it lacks, in that order
  bool xwayland = false;
};

// The display's answer: nothing when no X display could be opened.
using CaptureDisplayProbe = std::function<std::optional<CaptureDisplay>()>;

// What the checks ask of the media runtime and the display; tests give a registry of their own.
struct LocalCheckProbes {
  std::function<bool()> init_runtime{};
  std::function<bool(std::string_view)> factory_exists{};
  std::function<Result<EncoderChoice>()> select_encoder{};
  CaptureDisplayProbe capture_display{};
};

// GStreamer itself (gst_init_check, the registry and automatic encoder choice) and $DISPLAY.
LocalCheckProbes gstreamer_probes();

// Asks the X server at `display_name` ($DISPLAY when empty) for the capture extensions and
// whether it is Xwayland.
std::optional<CaptureDisplay> probe_capture_display(const std::string& display_name = {});

// The names without a factory, in input order.
std::vector<std::string> missing_factories(std::span<const std::string_view> names,
                                           const std::function<bool(std::string_view)>& factory_exists);

struct LocalChecks {
  std::array<TroubleshootCheck, 5> checks{};  // runtime, capture, encoder, decoder, audio
  bool runtime_ok = false;
};

LocalChecks run_local_checks(const LocalCheckProbes& probes);

}  // namespace tandor::engine::troubleshoot
