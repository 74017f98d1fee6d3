/*
 * Turns option specs into help, usage and error strings; nothing here prints. Each listing
 * renderer first measures its widest visible left column, then writes the rows through one padding
 * helper, so the measuring loop and the writing loop must skip the same hidden entries. Usage
 * lines are built by functions of their own, apart from the help texts that embed them.
 */
#include "engine/src/main/cli_help.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace tandor::engine {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kHelpOptionLeft = "  -h, --help";
constexpr std::string_view kHelpOptionText = "Print help";
constexpr std::string_view kHelpSubcommandName = "help";

// The left column of an option's help line.
std::string option_left(const OptionSpec& option) { return "      " + option_display(option); }

std::string possible_value_names(const std::vector<PossibleValue>& values) {
  std::string names;
  for (const auto& value : values) {
    if (!names.empty()) names += ", ";
    names += value.name;
  }
  return names;
}

// True as soon as one value has help, and false for an empty list. It decides between the inline
// list in option_right and the block under the row, so an option never gets both.
bool values_have_help(const std::vector<PossibleValue>& values) {
  return std::any_of(values.begin(), values.end(), [](const PossibleValue& v) { return !v.help.empty(); });
}

// The help text of an option followed by its markers, on one line.
std::string option_right(const OptionSpec& option) {
  std::vector<std::string> parts;
  if (!option.help.empty()) parts.emplace_back(option.help);
  if (option.default_text) parts.push_back(fmt::format("[default: {}]", *option.default_text));
  // A variable that is unset still shows, with nothing after the equals sign, so the reader learns
  // its name.
  if (!option.env_name.empty()) {
    parts.push_back(fmt::format("[env: {}={}]", option.env_name, option.env_value.value_or("")));
  }
  if (!option.possible_values.empty() && !values_have_help(option.possible_values)) {
    parts.push_back(fmt::format("[possible values: {}]", possible_value_names(option.possible_values)));
  }
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  return joined;
}

// `left` must not be longer than `column`: the subtraction is unsigned and would wrap to a huge
// pad. With an empty `right` the line ends without trailing spaces.
void append_row(std::string& out, std::string_view left, std::size_t column, std::string_view right) {
  out += left;
  if (!right.empty()) {
    out.append(column - left.size() + 2, ' ');
    out += right;
  }
  out += '\n';
}

}  // namespace

std::string top_level_usage(std::string_view program) { return fmt::format("{} <COMMAND>", program); }

std::string help_subcommand_usage(std::string_view program) {
  return fmt::format("{} {} [COMMAND]", program, kHelpSubcommandName);
}

// An option that is both required and hidden appears in neither place. The built-in `-h, --help`
// does not count as optional, so a subcommand without options gets no `[OPTIONS]`.
std::string subcommand_usage(const SubcommandSpec& subcommand, std::string_view program) {
  std::string usage = fmt::format("{} {}", program, subcommand.name);
  bool any_optional = std::any_of(subcommand.options.begin(), subcommand.options.end(),
                                  [](const OptionSpec& o) { return !o.hidden && !o.required; });
  if (any_optional) usage += " [OPTIONS]";
  for (const auto& option : subcommand.options) {
    if (option.required && !option.hidden) usage += " " + option_display(option);
  }
  return usage;
}

std::string render_top_level_help(const CommandSpec& command, std::string_view program) {
  // The `help` row is written by hand below, so its width is the floor even if no subcommand is
  // visible.
  std::size_t column = kHelpSubcommandName.size();
  for (const auto& sub : command.subcommands) {
    if (!sub.hidden) column = std::max(column, sub.name.size());
  }
  column += 2;  // the indent of the listing
  std::string out = fmt::format("{}\n\nUsage: {}\n\nCommands:\n", command.about, top_level_usage(program));
  for (const auto& sub : command.subcommands) {
    if (!sub.hidden) append_row(out, fmt::format("  {}", sub.name), column, sub.about);
  }
  append_row(out, fmt::format("  {}", kHelpSubcommandName), column, kHelpAbout);
  out += "\nOptions:\n";
  append_row(out, kHelpOptionLeft, kHelpOptionLeft.size(), kHelpOptionText);
  return out;
}

std::string render_subcommand_help(const SubcommandSpec& subcommand, std::string_view program) {
  std::string out;
  std::string_view description = subcommand.long_about.empty() ? subcommand.about : subcommand.long_about;
  if (!description.empty()) out += fmt::format("{}\n\n", description);
  out += fmt::format("Usage: {}\n\nOptions:\n", subcommand_usage(subcommand, program));

  // The `-h, --help` row is printed for each subcommand, so its 12 characters are the least the
  // column can be.
  std::size_t column = kHelpOptionLeft.size();
  for (const auto& option : subcommand.options) {
    if (!option.hidden) column = std::max(column, option_left(option).size());
  }
  // The two extra spaces match the gap in append_row, which puts the value lines exactly under the
  // help text.
  const std::string value_indent(column + 2, ' ');
  for (const auto& option : subcommand.options) {
    if (option.hidden) continue;
    append_row(out, option_left(option), column, option_right(option));
    if (values_have_help(option.possible_values)) {
      out += value_indent + "Possible values:\n";
      for (const auto& value : option.possible_values) {
        out += fmt::format("{}- {}: {}\n", value_indent, value.name, value.help);
      }
    }
  }
  append_row(out, kHelpOptionLeft, column, kHelpOptionText);
  return out;
}

std::string render_help_subcommand_help(std::string_view program) {
  return fmt::format("{}\n\nUsage: {}\n\nArguments:\n  [COMMAND]  The subcommand whose help to print\n", kHelpAbout,
                     help_subcommand_usage(program));
}

// `message` and `usage` come without their prefixes; passing a line that already starts with
// "Usage: " would double it.
std::string render_usage_error(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

}  // namespace tandor::engine
