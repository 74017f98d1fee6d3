#pragma once
// The description of the `tandor` command line: subcommands, options, their value kinds,
// defaults and help texts. The grammar is fixed and small, so it is plain data; every option
// of every subcommand is written in option_specs.cpp.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::engine {

// Looks up an environment variable; nothing when it is unset. Injected so that tests never
// read or change the real environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

enum class ValueKind { Flag, Text, Signed64, Unsigned64, Unsigned32, Float32, Enum };

struct PossibleValue {
  std::string_view name{};
  std::string_view help{};  // empty for most enumerations
};

struct OptionSpec {
  std::string_view id{};         // the identifier the typed readers use
  std::string_view long_name{};  // without the leading "--"
  ValueKind kind = ValueKind::Flag;
  std::string_view placeholder{};  // empty for flags
  std::string_view help{};
  std::optional<std::string_view> default_text{};
  std::string_view env_name{};             // empty: no environment fallback
  std::optional<std::string> env_value{};  // read once, when the command is built
  std::vector<PossibleValue> possible_values{};
  std::string_view requires_id{};  // the flag this option is only valid with
  std::string_view group{};
  bool required = false;
  bool hidden = false;
  bool repeatable = false;  // each occurrence is also split at ","
};

struct SubcommandSpec {
  std::string_view name{};
  std::string_view about{};
  std::string_view long_about{};  // shown instead of `about` by the subcommand's own help
  bool hidden = false;
  std::vector<OptionSpec> options{};
};

struct CommandSpec {
  std::string_view name{};
  std::string_view about{};
  bool subcommand_required = false;
  bool help_when_empty = false;
  std::vector<SubcommandSpec> subcommands{};
};

CommandSpec build_cli_command(const EnvLookup& env);
CommandSpec add_cli_subcommands(CommandSpec command, const EnvLookup& env);

const SubcommandSpec* find_subcommand(const CommandSpec& command, std::string_view name);
const OptionSpec* find_option(const SubcommandSpec& subcommand, std::string_view long_name);

// "--hwnd <HWND>", or "--json" for a flag: how errors and help name an option.
std::string option_display(const OptionSpec& option);

}  // namespace tandor::engine
