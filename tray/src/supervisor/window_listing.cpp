/*
 * Runs the engine's list command as a bounded child and turns its output into window targets. The
 * command is prepared, given its arguments and run; after a zero exit code one JSON line is picked
 * from the output and each element is read strictly. A failure at any step, even one malformed
 * window, fails the whole listing, so callers do not get a partial list.
 */
#include "tray/src/supervisor/window_listing.hpp"

#include <array>
#include <fmt/format.h>
#include <limits>

#include "common/json/reader.hpp"
#include "common/json/typed.hpp"
#include "common/unicode.hpp"
#include "tray/src/supervisor/bounded_runner.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/output_line.hpp"

namespace tandor::tray {
namespace {

// The order is tied to the switch in read_window: index 0 is a 64-bit integer, 1 and 2 are text,
// and 3 and 4 are 32-bit sides.
constexpr std::array<std::string_view, 5> kFields{"hwnd", "title", "process", "width", "height"};

json::Parsed<std::int32_t> to_i32(const json::Value& value) {
  auto wide = json::to_i64(value);
  if (!wide) return std::unexpected(wide.error());
  // Checked before narrowing, so 2147483648 is reported as an invalid value and does not turn
  // negative in the cast.
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(json::error_at(value, json::invalid_value(value, "i32")));
  }
  return static_cast<std::int32_t>(*wide);
}

json::Parsed<WindowTarget> read_window(const json::Value& element) {
  if (!element.is_object()) return std::unexpected(json::error_at(element, json::invalid_type(element, "struct WindowTarget")));
  WindowTarget target;
  std::array<bool, 5> seen{};
  for (const auto& member : element.as_object()) {
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index] != member.key) ++index;
    // Unknown keys are skipped, even repeated ones, so extra fields in the engine's output do not
    // break the listing.
    if (index == kFields.size()) continue;
    // A repeated known field is an error, located at the second key, so neither value silently
    // wins.
    if (seen[index]) return std::unexpected(json::ParseError::at(json::duplicate_field(member.key), member.key_position));
    seen[index] = true;
    const json::Value& value = member.value;
    switch (index) {
      case 0: {
        auto hwnd = json::to_i64(value);
        if (!hwnd) return std::unexpected(hwnd.error());
        target.hwnd = *hwnd;
        break;
      }
      case 1:
      case 2: {
        auto text = json::to_text(value);
        if (!text) return std::unexpected(text.error());
        (index == 1 ? target.title : target.process) = std::move(*text);
        break;
      }
      default: {
        auto side = to_i32(value);
        if (!side) return std::unexpected(side.error());
        (index == 3 ? target.width : target.height) = *side;
      }
    }
  }
  // The first absent field in table order is the one reported: without both "title" and "width",
  // the error names "title".
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    if (!seen[index]) return std::unexpected(json::error_at(element, json::missing_field(kFields[index])));
  }
  return target;
}

}  // namespace

std::string describe_exit_code(std::uint32_t code) {
  // 3221225477 has the top bit set and is shown as 0xc0000005, while 1 stays decimal.
  if ((code & 0x80000000u) != 0) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

Result<std::vector<WindowTarget>> parse_window_list(std::string_view out) {
  // The repaired text needs a name of its own, because the line picked below is a view into it.
  const std::string text = unicode::replace_invalid_utf8(out);
  auto parsed = json::parse(first_line_opening_with(text, '[').value_or("[]"));
  if (!parsed) return fail(parsed.error().to_error());
  if (!parsed->is_array()) return fail(json::error_at(*parsed, json::invalid_type(*parsed, "a sequence")).to_error());
  std::vector<WindowTarget> targets;
  for (const auto& element : parsed->as_array()) {
    auto target = read_window(element);
    if (!target) return fail(target.error().to_error());
    targets.push_back(std::move(*target));
  }
  return targets;
}

Result<std::vector<WindowTarget>> list_capture_windows_with(process::ChildCommand command, const std::atomic<bool>& cancel) {
  command.argv.push_back("list");
  command.argv.push_back("--json");
  auto output = run_bounded_child(std::move(command), cancel, kWindowEnumerationRun);
  if (!output) return fail(output.error());
  // A non-zero exit discards whatever was printed as a list; the trimmed standard error goes into
  // the message.
  if (output->exit_code != 0) {
    const std::string err = unicode::replace_invalid_utf8(output->err);
    return fail(fmt::format("`tandor list` exited with {}: {}", describe_exit_code(output->exit_code),
                            unicode::trim_white_space(err)));
  }
  return parse_window_list(output->out);
}

Result<std::vector<WindowTarget>> list_capture_windows(const std::atomic<bool>& cancel) {
  auto command = engine_command();
  if (!command) return fail(command.error());
  return list_capture_windows_with(std::move(*command), cancel);
}

}  // namespace tandor::tray
