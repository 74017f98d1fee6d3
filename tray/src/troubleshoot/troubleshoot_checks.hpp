#pragma once
// The nine checks of the computer, from the engine's `troubleshoot` report: run as a bounded
// child, validated completely, and turned into rows; every failure is one of two fixed texts.

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process/child_process.hpp"

namespace tandor::tray {

enum class CheckStatus : std::uint8_t { Pass = 0, Fail = 1, Inconclusive = 2 };

struct TroubleshootCheck {
  std::string_view id;
  std::string_view label;
  CheckStatus status = CheckStatus::Inconclusive;
  std::string detail;
  bool repairable = false;
  friend bool operator==(const TroubleshootCheck&, const TroubleshootCheck&) = default;
};

struct CheckIdentity {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<CheckIdentity, 9> kTroubleshootChecks{{
    {"runtime", "Tandor setup"},
    {"capture", "Screen sharing"},
    {"encoder", "Sending video"},
    {"decoder", "Playing video"},
    {"audio", "Sound"},
    {"signalling", "Tandor connection"},
    {"stun", "Network check"},
    {"ice", "Connection options"},
    {"firewall", "Connection settings"},
}};

// The engine's firewall detail where the firewall it inspects is not part of the system: nothing
// was checked, so there is nothing a report could help with.
inline constexpr std::string_view kNoFirewallDetail =
    "This check inspects Windows Firewall, which this system does not have; nothing was inspected.";
// The same sentence for the Portuguese interface.
inline constexpr std::string_view kNoFirewallDetailPortuguese =
    "Esta verificação inspeciona o Firewall do Windows, que este sistema não tem; nada foi inspecionado.";

// The engine's capture detail on a Wayland desktop, where only X11 programs are X clients.
inline constexpr std::string_view kWaylandCaptureDetail =
    "This is a Wayland desktop: windows of X11 programs can be shared; the whole screen and windows of Wayland "
    "programs cannot.";
inline constexpr std::string_view kWaylandCaptureDetailPortuguese =
    "Esta é uma área de trabalho Wayland: janelas de programas X11 podem ser compartilhadas; a tela inteira e janelas "
    "de programas Wayland não podem.";

// Engine details that are the whole answer for the user, so the client shows them, in the
// interface's language, in place of a hint.
struct ToldCheckDetail {
  std::string_view english;
  std::string_view portuguese;
};
inline constexpr std::array<ToldCheckDetail, 2> kToldCheckDetails{{
    {kNoFirewallDetail, kNoFirewallDetailPortuguese},
    {kWaylandCaptureDetail, kWaylandCaptureDetailPortuguese},
}};

// The engine's signalling detail for a server that answered the opening request without
// upgrading it, "The server answered {answer}" and then `kNotUpgradedEnglish`: in the interface's
// language, with the answer as it came; nothing for any other detail.
inline constexpr std::string_view kNotUpgradedEnglish =
    " instead of upgrading the connection to a WebSocket; a proxy in front of the relay must pass WebSocket upgrades on.";
std::optional<std::string> told_not_upgraded(std::string_view detail, bool portuguese);

inline constexpr std::string_view kChecksRunFailure =
    "Media diagnostic process failed to start or finish; repair or reinstall tandor, then run Troubleshoot again.";
inline constexpr std::string_view kChecksInvalidReport =
    "Media diagnostic output was invalid; update or reinstall tandor, then run Troubleshoot again.";

// Nine inconclusive rows, in canonical order, carrying `text` as their detail.
std::vector<TroubleshootCheck> failed_check_rows(std::string_view text);

// At most 240 characters; control characters dropped or made blanks; white space collapsed.
std::string normalise_check_detail(std::string_view detail);

// The rows of the first report line of `out`, or the invalid-report text.
std::variant<std::vector<TroubleshootCheck>, std::string> read_troubleshoot_report(std::string_view out);

// `command` is `engine_command` plus "troubleshoot", "--server" and the relay.
std::variant<std::vector<TroubleshootCheck>, std::string> run_troubleshoot_checks(process::ChildCommand command,
                                                                                 const std::atomic<bool>& cancel);

}  // namespace tandor::tray
