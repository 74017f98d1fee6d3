#pragma once
// The help, usage and error texts, rendered from the option specs.

#include <string>
#include <string_view>

#include "engine/src/main/option_specs.hpp"

namespace tandor::engine {

// The help texts, each ending in a line feed. `program` is the name shown in usage lines.
std::string render_top_level_help(const CommandSpec& command, std::string_view program);
std::string render_subcommand_help(const SubcommandSpec& subcommand, std::string_view program);
std::string render_help_subcommand_help(std::string_view program);

// Usage lines, without the "Usage: " prefix.
std::string top_level_usage(std::string_view program);
std::string subcommand_usage(const SubcommandSpec& subcommand, std::string_view program);
std::string help_subcommand_usage(std::string_view program);

// "error: {message}", a blank line, "Usage: {usage}", a blank line and the pointer to --help.
std::string render_usage_error(std::string_view message, std::string_view usage);

}  // namespace tandor::engine
