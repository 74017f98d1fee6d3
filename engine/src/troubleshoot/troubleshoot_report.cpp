/*
 * Turns a report into one line of JSON and sends it to stdout. Enum values become fixed words, and
 * the whole line is built in memory before it is handed over in a single call.
 */
#include "engine/src/troubleshoot/troubleshoot_report.hpp"

#include "common/json/writer.hpp"
#include "common/output.hpp"

namespace tandor::engine::troubleshoot {

std::string_view status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
      return "pass";
    case CheckStatus::Fail:
      return "fail";
    // Leaves the switch for the shared return, so a value outside the enum also reads as
    // inconclusive instead of running off the end of the function.
    case CheckStatus::Inconclusive:
      break;
  }
  return "inconclusive";
}

std::string_view check_id_text(TroubleshootCheckId id) {
  switch (id) {
    case TroubleshootCheckId::Runtime:
      return "runtime";
    case TroubleshootCheckId::Capture:
      return "capture";
    case TroubleshootCheckId::Encoder:
      return "encoder";
    case TroubleshootCheckId::Decoder:
      return "decoder";
    case TroubleshootCheckId::Audio:
      return "audio";
    case TroubleshootCheckId::Signalling:
      return "signalling";
    case TroubleshootCheckId::Stun:
      return "stun";
    case TroubleshootCheckId::Ice:
      return "ice";
    case TroubleshootCheckId::Firewall:
      break;
  }
  return "firewall";
}

std::string troubleshoot_report_line(const TroubleshootReport& report) {
  std::string line;
  json::Writer writer(line);
  writer.begin_object().key("schema").unsigned_integer(2).key("checks").begin_array();
  for (const TroubleshootCheck& check : report.checks) {
    writer.begin_object()
        .key("id")
        .string(check_id_text(check.id))
        .key("status")
        .string(status_word(check.status))
        .key("detail")
        .string(check.detail);
    // Written only when true, so a reader has to take a missing key as false.
    if (check.repairable) writer.key("repairable").boolean(true);
    writer.end_object();
  }
  writer.end_array().end_object();
  // The writer appends to line by reference, so the line feed can go in only once the outer object
  // is closed.
  line += '\n';
  return line;
}

bool write_troubleshoot_report(const TroubleshootReport& report) {
  return output::write_text(output::Stream::Out, troubleshoot_report_line(report));
}

}  // namespace tandor::engine::troubleshoot
