/*
 * Runs the troubleshoot child process and turns its output into rows for display. Control goes
 * from run_troubleshoot_checks through read_troubleshoot_report to validate_report, which accepts
 * a report whole or not at all. A failed run and an invalid report each come back as a fixed text
 * in the variant's string side. failed_check_rows can spread such a text over the full set of
 * rows, and told_not_upgraded separately recognises one particular detail sentence.
 */
#include "tray/src/troubleshoot/troubleshoot_checks.hpp"

#include <map>

#include "common/json/reader.hpp"
#include "common/unicode.hpp"
#include "tray/src/supervisor/bounded_runner.hpp"
#include "tray/src/supervisor/output_line.hpp"

namespace tandor::tray {
namespace {

// Counts code points and not bytes, so accented text gets the same room as plain ASCII.
constexpr std::size_t kDetailLimit = 240;

// A check as spelled in the JSON, before its id and status are matched to known values.
struct WireCheck {
  std::string id, status, detail;
  bool repairable = false;
};

// Every member named once at most, `required` ones present.
bool members_unique(const json::Value& object, std::initializer_list<std::string_view> known,
                    std::initializer_list<std::string_view> required) {
  // Members outside `known` are ignored. Repeats are refused because a lookup by name would
  // otherwise pick one of two conflicting values.
  std::map<std::string_view, int> counts;
  for (const auto& member : object.as_object()) {
    for (auto key : known) {
      if (member.key == key && ++counts[key] > 1) return false;
    }
  }
  for (auto key : required) {
    if (counts[key] != 1) return false;
  }
  return true;
}

std::optional<WireCheck> read_wire_check(const json::Value& value) {
  if (!value.is_object() || !members_unique(value, {"id", "status", "detail", "repairable"}, {"id", "status", "detail"})) {
    return std::nullopt;
  }
  WireCheck check;
  // members_unique has already shown that these three are present, so find's result is used
  // without a null test.
  for (auto [key, field] : {std::pair{"id", &check.id}, {"status", &check.status}, {"detail", &check.detail}}) {
    const json::Value* text = value.find(key);
    if (!text->is_string()) return std::nullopt;
    *field = text->as_string();
  }
  if (const json::Value* repairable = value.find("repairable")) {
    // An explicit null means the same as an absent member and leaves false.
    if (repairable->is_bool()) {
      check.repairable = repairable->as_bool();
    } else if (!repairable->is_null()) {
      return std::nullopt;
    }
  }
  return check;
}

std::optional<CheckStatus> read_status(std::string_view text) {
  if (text == "pass") return CheckStatus::Pass;
  if (text == "fail") return CheckStatus::Fail;
  if (text == "inconclusive") return CheckStatus::Inconclusive;
  return std::nullopt;
}

// One bad check rejects the entire report, so the user does not see a partial set of rows.
std::optional<std::vector<TroubleshootCheck>> validate_report(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object() || !members_unique(*parsed, {"schema", "checks"}, {"schema", "checks"})) {
    return std::nullopt;
  }
  const json::Value* schema = parsed->find("schema");
  const json::Value* checks = parsed->find("checks");
  if (!schema->is_unsigned() || !checks->is_array()) return std::nullopt;
  const std::uint64_t version = schema->as_unsigned();
  if (version != 1 && version != 2) return std::nullopt;
  // Schema 1 covers the first seven entries of kTroubleshootChecks and schema 2 all nine, so the
  // table's order is part of the format.
  const std::size_t expected = version == 1 ? 7 : 9;
  if (checks->as_array().size() != expected) return std::nullopt;

  // Keys are ids from the static table and not from the parsed text.
  std::map<std::string_view, TroubleshootCheck> remembered;
  for (const auto& element : checks->as_array()) {
    auto wire = read_wire_check(element);
    if (!wire) return std::nullopt;
    const CheckIdentity* identity = nullptr;
    for (const auto& known : kTroubleshootChecks) {
      if (known.id == wire->id) identity = &known;
    }
    if (identity == nullptr) return std::nullopt;
    auto status = read_status(wire->status);
    if (!status) return std::nullopt;
    // Only a failed firewall check in a schema 2 report may offer a repair; the flag anywhere else
    // makes the report invalid.
    if (wire->repairable && (version != 2 || identity->id != "firewall" || *status != CheckStatus::Fail)) return std::nullopt;
    if (remembered.contains(identity->id)) return std::nullopt;
    std::string detail = normalise_check_detail(wire->detail);
    if (detail.empty()) return std::nullopt;
    remembered[identity->id] = {identity->id, identity->label, *status, std::move(detail), wire->repairable};
  }
  std::vector<TroubleshootCheck> rows;
  // Puts the rows in table order, whatever order the report used. It also catches a schema 1
  // report that names "ice": with seven distinct checks, one of the first seven must then be
  // missing.
  for (std::size_t i = 0; i < expected; ++i) {
    auto found = remembered.find(kTroubleshootChecks[i].id);
    if (found == remembered.end()) return std::nullopt;
    rows.push_back(std::move(found->second));
  }
  return rows;
}

}  // namespace

std::vector<TroubleshootCheck> failed_check_rows(std::string_view text) {
  std::vector<TroubleshootCheck> rows;
  for (const auto& check : kTroubleshootChecks) {
    rows.push_back({check.id, check.label, CheckStatus::Inconclusive, std::string(text), false});
  }
  return rows;
}

// The first pass cleans and cuts, the second collapses. Since the limit is applied before
// collapsing, the result can be far shorter than 240: 240 blanks followed by a word give an empty
// string, which validate_report rejects.
std::string normalise_check_detail(std::string_view detail) {
  std::string cleaned;
  std::size_t characters = 0;
  std::size_t pos = 0;
  while (pos < detail.size() && characters < kDetailLimit) {
    const std::size_t start = pos;
    auto code_point = unicode::decode_next(detail, pos);
    if (!code_point) {
      ++pos;  // the caller has checked UTF-8; never reached for valid text
      continue;
    }
    const char32_t c = *code_point;
    // Tabs and line breaks separate words, so they become blanks; other control characters vanish
    // without using up the limit. A tab between "a" and "b" gives "a b", a bell character gives
    // "ab".
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
      cleaned += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      continue;
    } else {
      cleaned.append(detail.substr(start, pos - start));
    }
    ++characters;
  }
  // Collapse white space (U+00A0 included) into single blanks.
  std::string result;
  std::string piece;
  pos = 0;
  // The blank is written before a piece and only when one precedes it, so the result neither
  // starts nor ends with a blank.
  auto flush = [&] {
    if (piece.empty()) return;
    if (!result.empty()) result += ' ';
    result += piece;
    piece.clear();
  };
  while (pos < cleaned.size()) {
    const std::size_t start = pos;
    auto code_point = unicode::decode_next(cleaned, pos);
    if (code_point && (unicode::is_white_space(*code_point) || *code_point == 0xA0)) {
      flush();
    } else {
      piece.append(cleaned.substr(start, pos - start));
    }
  }
  flush();
  return result;
}

// UTF-8 is checked first because the detail cleaning relies on it. Only the first line opening
// with a brace is tried; if it is invalid, later ones are not considered.
std::variant<std::vector<TroubleshootCheck>, std::string> read_troubleshoot_report(std::string_view out) {
  if (!unicode::is_valid_utf8(out)) return std::string(kChecksInvalidReport);
  auto line = first_line_opening_with(out, '{');
  if (!line) return std::string(kChecksInvalidReport);
  auto rows = validate_report(*line);
  if (!rows) return std::string(kChecksInvalidReport);
  return std::move(*rows);
}

std::variant<std::vector<TroubleshootCheck>, std::string> run_troubleshoot_checks(process::ChildCommand command,
                                                                                 const std::atomic<bool>& cancel) {
  auto output = run_bounded_child(std::move(command), cancel, kTroubleshootCommandRun);
  // A nonzero exit code discards the output even if it contains a complete report.
  if (!output || output->exit_code != 0) return std::string(kChecksRunFailure);
  return read_troubleshoot_report(output->out);
}

// With "403" between the two fixed parts, the English result is the detail itself and the
// Portuguese sentence carries the same "403" untranslated.
std::optional<std::string> told_not_upgraded(std::string_view detail, bool portuguese) {
  constexpr std::string_view kAnswered = "The server answered ";
  if (!detail.starts_with(kAnswered) || !detail.ends_with(kNotUpgradedEnglish)) return std::nullopt;
  const std::string_view answer =
      detail.substr(kAnswered.size(), detail.size() - kAnswered.size() - kNotUpgradedEnglish.size());
  if (answer.empty()) return std::nullopt;
  if (!portuguese) return std::string(detail);
  return "O servidor respondeu " + std::string(answer) +
         " em vez de passar a conexão para WebSocket; um proxy na frente do relay precisa repassar os upgrades de "
         "WebSocket.";
}

}  // namespace tandor::tray
