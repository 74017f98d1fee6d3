#pragma once
// The nine checks of `troubleshoot` and the one line that reports them: the contract with the
// desktop client, which fills its troubleshooting page from it.

#include <array>
#include <string>
#include <string_view>

namespace tandor::engine::troubleshoot {

enum class CheckStatus { Pass, Fail, Inconclusive };

// In report order.
enum class TroubleshootCheckId { Runtime, Capture, Encoder, Decoder, Audio, Signalling, Stun, Ice, Firewall };

inline constexpr std::size_t kCheckCount = 9;

struct TroubleshootCheck {
  TroubleshootCheckId id = TroubleshootCheckId::Runtime;
  CheckStatus status = CheckStatus::Inconclusive;
  std::string detail{};
  bool repairable = false;  // only a failed firewall check that repair-network can remove
  friend bool operator==(const TroubleshootCheck&, const TroubleshootCheck&) = default;
};

struct TroubleshootReport {
  std::array<TroubleshootCheck, kCheckCount> checks{};
};

std::string_view status_word(CheckStatus status);
std::string_view check_id_text(TroubleshootCheckId id);

// {"schema":2,"checks":[{"id":..,"status":..,"detail":..[,"repairable":true]},...]} and a line feed.
std::string troubleshoot_report_line(const TroubleshootReport& report);

// Writes that line to stdout in one write.
bool write_troubleshoot_report(const TroubleshootReport& report);

}  // namespace tandor::engine::troubleshoot
