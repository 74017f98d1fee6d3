/*
 * Turns the argument vector into a typed command, a help text or a usage error. parse_cli_args
 * settles what the first argument alone decides; SubcommandMatcher then walks the remaining
 * arguments, converts their values, fills in fallbacks and checks the line as a whole, and
 * read_engine_command makes the command from the matches. Results and errors travel back as
 * values, which keeps that path free of output and exits; parse_cli is where text is written and
 * the process ends.
 */
#include "engine/src/main/argv_matcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/syntax/number_syntax.hpp"
#include "engine/src/main/arg_matches.hpp"
#include "engine/src/main/cli_help.hpp"
#include "engine/src/main/record_readers.hpp"
#include "engine/src/main/value_syntax.hpp"

namespace tandor::engine {

namespace {

constexpr std::string_view kDefaultProgram = "tandor";

using MatchOutcome = std::variant<ArgMatches, HelpOutput, UsageError>;

// The file name of the program path, safe to print.
std::string program_name(const std::vector<std::string>& argv) {
  // "/usr/bin/tandor" gives "tandor". An empty vector, or a path ending in a slash, leaves no name
  // and falls back to the default.
  if (argv.empty()) return std::string(kDefaultProgram);
  std::string_view path = argv.front();
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::string(kDefaultProgram);
  return unicode::replace_control_characters(name);
}

// Arguments are repeated in messages; control characters would let them forge lines.
std::string shown(std::string_view argument) { return unicode::replace_control_characters(argument); }

// The argument is named by its position in argv, where the program is 0, because its bytes can't
// be printed as text.
std::string not_utf8(std::size_t index) { return fmt::format("argument {} is not valid UTF-8", index); }

std::string invalid_value(std::string_view value, const OptionSpec& option, const Error& reason) {
  return fmt::format("invalid value '{}' for '{}': {}", shown(value), option_display(option), reason.message());
}

bool was_given(const std::vector<std::string_view>& given, std::string_view id) {
  return std::find(given.begin(), given.end(), id) != given.end();
}

const OptionSpec* find_option_by_id(const SubcommandSpec& subcommand, std::string_view id) {
  for (const auto& option : subcommand.options) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

// Matches one line and is then spent, because finish() moves the matches out. It keeps a reference
// to the subcommand and a view of the program name, so both must outlive it.
class SubcommandMatcher {
 public:
  SubcommandMatcher(const SubcommandSpec& subcommand, std::string_view program)
      : subcommand_(subcommand), program_(program), usage_(subcommand_usage(subcommand, program)) {}

  // `first` is the index just after the subcommand name. Arguments are judged from left to right
  // and the first error or help request ends the match, so an unknown option before --help gives
  // an error, not the help.
  MatchOutcome match(const std::vector<std::string>& argv, std::size_t first) {
    for (std::size_t i = first; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      if (!unicode::is_valid_utf8(arg)) return error(not_utf8(i));
      if (arg == "-h" || arg == "--help") return HelpOutput{render_subcommand_help(subcommand_, program_)};
      // Options have long names only, apart from -h. Bare words are refused, and so is a lone
      // "--", which has no role as a separator here.
      if (!arg.starts_with("--") || arg == "--") {
        return error(fmt::format("unexpected argument '{}' found", shown(arg)));
      }
      std::string_view body = std::string_view(arg).substr(2);
      // Only the first '=' splits: "--name=a=b" gives the name "name" and the value "a=b".
      // "--name=" attaches an empty value, which is not the same as attaching none.
      std::size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> attached;
      if (equals != std::string_view::npos) attached = body.substr(equals + 1);

      // A plain --help has already returned, so a value is attached here and can be dereferenced.
      if (name == "help") return error(fmt::format("unexpected value '{}' for '--help' found", shown(*attached)));
      const OptionSpec* option = find_option(subcommand_, name);
      if (option == nullptr) return error(fmt::format("unexpected argument '{}' found", shown(arg)));
      if (was_given(given_, option->id) && !option->repeatable) {
        return error(fmt::format("the argument '{}' cannot be used multiple times", option_display(*option)));
      }
      given_.push_back(option->id);

      if (option->kind == ValueKind::Flag) {
        if (attached) {
          return error(fmt::format("unexpected value '{}' for '{}' found; a flag takes no value", shown(*attached),
                                   option_display(*option)));
        }
        matches_.add(option->id, true);
        continue;
      }
      std::string_view value;
      // A value in the next argument must not begin with '-', or a forgotten value would swallow
      // the following option. An empty next argument is accepted.
      if (attached) {
        value = *attached;
      } else if (i + 1 < argv.size() && !argv[i + 1].starts_with('-')) {
        // Stepping over the value keeps the loop from reading it as an option. It also skips the
        // loop's UTF-8 check, so that is repeated here.
        ++i;
        if (!unicode::is_valid_utf8(argv[i])) return error(not_utf8(i));
        value = argv[i];
      } else {
        return missing_value(*option, i + 1 < argv.size() ? std::optional<std::string_view>(argv[i + 1])
                                                          : std::nullopt);
      }
      if (auto failure = add_typed(*option, value)) return *failure;
    }
    return finish();
  }

 private:
  UsageError error(std::string message) const { return UsageError{render_usage_error(message, usage_)}; }

  UsageError missing_value(const OptionSpec& option, std::optional<std::string_view> next) const {
    std::string message = fmt::format("a value is required for '{}' but none was supplied", option_display(option));
    // A next argument that gets this far starts with '-', so its second character decides: "-5"
    // brings the tip, while "-x" and "--fps" don't.
    if (next && next->size() > 1 && is_digit((*next)[1])) {
      // Most likely a negative number, which only the attached form can carry.
      message += fmt::format("\n\n  tip: to pass '{0}' as the value, use '--{1}={0}'", shown(*next), option.long_name);
    }
    return error(message);
  }

  // A repeatable option takes a comma-separated list. For "a,b" the comma is at 1, giving "a"; the
  // search then starts at 2, finds no comma and takes the rest, "b". An empty piece, as in "a,",
  // is still passed on for conversion.
  std::optional<UsageError> add_typed(const OptionSpec& option, std::string_view text) {
    if (option.repeatable) {
      std::size_t start = 0;
      while (true) {
        std::size_t comma = text.find(',', start);
        if (auto failure = add_one(option, text.substr(start, comma - start))) return failure;
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
      }
    }
    return add_one(option, text);
  }

  std::optional<UsageError> add_one(const OptionSpec& option, std::string_view text) {
    auto value = convert_value(option, text);
    if (!value) return error(invalid_value(text, option, value.error()));
    matches_.add(option.id, std::move(*value));
    return std::nullopt;
  }

  // Fallbacks for what was not given, then the checks that need the whole line.
  MatchOutcome finish() {
    // Missing options are collected instead of reported at once, so that one error lists them all.
    std::vector<std::string> missing;
    for (const auto& option : subcommand_.options) {
      // What was typed replaces the fallbacks entirely; a repeatable option isn't merged with its
      // environment or default values.
      if (was_given(given_, option.id)) continue;
      if (option.kind == ValueKind::Flag) {
        // An absent flag is stored as false, so contains() is true for it as well.
        matches_.add(option.id, false);
        continue;
      }
      // The checks on argv don't cover the environment. This one runs only for options not given,
      // so a bad variable doesn't matter when its option is on the command line.
      if (option.env_value && !unicode::is_valid_utf8(*option.env_value)) {
        return error(fmt::format("the environment variable {} is not valid UTF-8", option.env_name));
      }
      // The environment wins over the default. Either one goes through the same conversion and
      // comma splitting as typed text, and also satisfies `required`. An option with no fallback
      // that isn't required is simply left out of the matches.
      std::optional<std::string_view> fallback = option.default_text;
      if (option.env_value) fallback = *option.env_value;
      if (fallback) {
        if (auto failure = add_typed(option, *fallback)) return *failure;
      } else if (option.required) {
        missing.push_back(option_display(option));
      }
    }
    if (!missing.empty()) {
      std::string list;
      for (const auto& name : missing) list += "\n  " + name;
      return error(fmt::format("the following required arguments were not provided:{}", list));
    }
    // This looks only at what was typed. If one option requires another and the second has just a
    // default or an environment value, the error is still raised; an option that was itself filled
    // in by a fallback requires nothing.
    for (const auto& option : subcommand_.options) {
      if (option.requires_id.empty() || !was_given(given_, option.id) || was_given(given_, option.requires_id)) {
        continue;
      }
      const OptionSpec* required = find_option_by_id(subcommand_, option.requires_id);
      return error(fmt::format("the argument '{}' requires '{}'", option_display(option),
                               required ? option_display(*required) : std::string(option.requires_id)));
    }
    return std::move(matches_);
  }

  const SubcommandSpec& subcommand_;
  std::string_view program_;
  std::string usage_;
  ArgMatches matches_;
  // Ids typed on the command line. Fallbacks go into matches_ but not in here, which is how
  // finish() tells the two apart.
  std::vector<std::string_view> given_;
};

// argv[1] is "help" here and argv[2] the optional topic; without a topic the top-level help is
// shown. A surplus argument is reported before the topic is looked up, so it is the error shown
// even when the topic is unknown too.
ParseOutcome help_subcommand(const CommandSpec& command, const std::vector<std::string>& argv,
                             std::string_view program) {
  auto error = [&](std::string message) {
    return UsageError{render_usage_error(message, help_subcommand_usage(program))};
  };
  if (argv.size() <= 2) return HelpOutput{render_top_level_help(command, program)};
  const std::string& name = argv[2];
  if (!unicode::is_valid_utf8(name)) return error(not_utf8(2));
  if (argv.size() > 3) {
    if (!unicode::is_valid_utf8(argv[3])) return error(not_utf8(3));
    return error(fmt::format("unexpected argument '{}' found", shown(argv[3])));
  }
  if (name == "help" || name == "-h" || name == "--help") return HelpOutput{render_help_subcommand_help(program)};
  if (name.starts_with('-')) return error(fmt::format("unexpected argument '{}' found", shown(name)));
  const SubcommandSpec* subcommand = find_subcommand(command, name);
  if (subcommand == nullptr) return error(fmt::format("unrecognized subcommand '{}'", shown(name)));
  return HelpOutput{render_subcommand_help(*subcommand, program)};
}

}  // namespace

ParseOutcome parse_cli_args(const std::vector<std::string>& argv, const EnvLookup& env) {
  // The matcher holds a view of this string, so it has to stay alive until the end of the
  // function.
  const std::string program = program_name(argv);
  const CommandSpec command = build_cli_command(env);
  auto top_error = [&](std::string message) {
    return UsageError{render_usage_error(message, top_level_usage(program))};
  };
  // Running with no arguments shows the full help but counts as a usage error, so parse_cli writes
  // it to the error stream and exits with 2.
  if (argv.size() <= 1) return UsageError{render_top_level_help(command, program)};

  const std::string& first = argv[1];
  if (!unicode::is_valid_utf8(first)) return top_error(not_utf8(1));
  if (first == "-h" || first == "--help") return HelpOutput{render_top_level_help(command, program)};
  if (first == "help") return help_subcommand(command, argv, program);
  if (first.starts_with('-')) return top_error(fmt::format("unexpected argument '{}' found", shown(first)));
  const SubcommandSpec* subcommand = find_subcommand(command, first);
  if (subcommand == nullptr) return top_error(fmt::format("unrecognized subcommand '{}'", shown(first)));

  MatchOutcome matched = SubcommandMatcher(*subcommand, program).match(argv, 2);
  if (auto* help = std::get_if<HelpOutput>(&matched)) return std::move(*help);
  if (auto* usage = std::get_if<UsageError>(&matched)) return std::move(*usage);
  auto engine_command = read_engine_command(subcommand->name, std::get<ArgMatches>(matched));
  // Values can convert one by one and still be refused as a command; such an error is shown with
  // the subcommand's usage, like a matching error.
  if (!engine_command) {
    return UsageError{render_usage_error(engine_command.error().message(), subcommand_usage(*subcommand, program))};
  }
  return Cli{std::move(*engine_command)};
}

// Returns only when there is a command to run. Help goes to standard output with exit code 0, a
// usage error to standard error with 2.
Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto env = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view doesn't promise, hence the copy. A variable
    // set to nothing comes back as an empty string, not as absent, and so still overrides a
    // default.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  ParseOutcome outcome = parse_cli_args(args, env);
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  if (auto* help = std::get_if<HelpOutput>(&outcome)) {
    output::write_text(output::Stream::Out, help->text);
    std::exit(0);
  }
  output::write_text(output::Stream::Err, std::get<UsageError>(outcome).text);
  std::exit(2);
}

}  // namespace tandor::engine
