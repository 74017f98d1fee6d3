#pragma once
// The typed command line: one record per subcommand, the shared quality options, the
// enumerated option values, and the parser that turns an argument vector into them.
// Written here because the value syntax is stricter than any general parser's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "engine/src/main/command_line.hpp"

namespace tandor::engine {

enum class ViewerProfile { Friend, Monitor };
enum class Vignette { Soft, Deep, Off };
enum class FailAt { Joining, Exchanging, Route, Securing, Media };

inline constexpr std::array kViewerProfiles{ViewerProfile::Friend, ViewerProfile::Monitor};
inline constexpr std::array kVignettes{Vignette::Soft, Vignette::Deep, Vignette::Off};
inline constexpr std::array kFailAts{FailAt::Joining, FailAt::Exchanging, FailAt::Route,
                                     FailAt::Securing, FailAt::Media};

std::string_view value_name(ViewerProfile profile);
std::string_view value_name(Vignette vignette);
std::string_view value_name(FailAt stage);
std::string_view help_text(Vignette vignette);
std::string_view display_name(FailAt stage);

std::optional<ViewerProfile> viewer_profile_from_name(std::string_view name);
std::optional<Vignette> vignette_from_name(std::string_view name);
std::optional<FailAt> fail_at_from_name(std::string_view name);

// The members of each enumeration in order, as the parser lists them.
std::vector<PossibleValue> viewer_profile_values();
std::vector<PossibleValue> vignette_values();
std::vector<PossibleValue> fail_at_values();

struct QualityArgs {
  bool no_audio = false;
  std::string codec{};
  std::optional<uint32_t> bitrate{};
  std::optional<uint32_t> fps{};
  std::optional<std::string> scale{};
  friend bool operator==(const QualityArgs&, const QualityArgs&) = default;
};

struct List {
  bool json = false;
  friend bool operator==(const List&, const List&) = default;
};
struct Record {
  int64_t hwnd = 0;
  std::string out{};
  QualityArgs quality{};
  uint64_t seconds = 0;
  friend bool operator==(const Record&, const Record&) = default;
};
struct Loopback {
  int64_t hwnd = 0;
  bool show = false;
  std::string out{};
  QualityArgs quality{};
  uint64_t seconds = 0;
  friend bool operator==(const Loopback&, const Loopback&) = default;
};
struct CharacterizeBitrate {
  std::optional<std::string> encoder{};
  friend bool operator==(const CharacterizeBitrate&, const CharacterizeBitrate&) = default;
};
struct CharacterizeBitrateWorker {
  std::string encoder{};
  friend bool operator==(const CharacterizeBitrateWorker&, const CharacterizeBitrateWorker&) = default;
};
struct Serve {
  std::string addr{};
  friend bool operator==(const Serve&, const Serve&) = default;
};
struct Host {
  int64_t hwnd = 0;
  std::string server{};
  std::vector<std::string> visible_to{};
  QualityArgs quality{};
  friend bool operator==(const Host&, const Host&) = default;
};
struct Login {
  std::string server{};
  friend bool operator==(const Login&, const Login&) = default;
};
struct Logout {
  friend bool operator==(const Logout&, const Logout&) = default;
};
struct Watch {
  std::string code{};
  std::string server{};
  std::optional<std::string> out{};
  uint32_t cascade = 0;
  ViewerProfile profile = ViewerProfile::Friend;
  friend bool operator==(const Watch&, const Watch&) = default;
};
struct Troubleshoot {
  std::string server{};
  friend bool operator==(const Troubleshoot&, const Troubleshoot&) = default;
};
struct RepairNetwork {
  bool elevated = false;
  std::optional<uint32_t> requester{};
  std::optional<uint64_t> requester_created{};
  friend bool operator==(const RepairNetwork&, const RepairNetwork&) = default;
};
struct Preview {
  std::string size{};
  std::string window{};
  std::string pattern{};
  std::optional<std::string> image{};
  uint32_t fps = 0;
  bool pin = false;
  Vignette vignette = Vignette::Soft;
  uint64_t viewers = 0;
  std::optional<float> overlay_scale{};
  bool connecting = false;
  float stage_seconds = 0;
  std::optional<FailAt> fail_at{};
  friend bool operator==(const Preview&, const Preview&) = default;
};

using EngineCommand = std::variant<List, Record, Loopback, CharacterizeBitrate, CharacterizeBitrateWorker,
                                   Serve, Host, Login, Logout, Watch, Troubleshoot, RepairNetwork, Preview>;

struct Cli {
  EngineCommand command{};
};

// An enumerated value as matched: the member's position in its enumeration.
struct EnumMember {
  std::size_t index = 0;
  friend bool operator==(const EnumMember&, const EnumMember&) = default;
};

using OptionValue = std::variant<bool, std::string, int64_t, uint64_t, uint32_t, float, EnumMember>;

// The converted values of one subcommand's options, defaults and environment included.
class ArgMatches {
 public:
  void add(std::string_view id, OptionValue value);
  bool contains(std::string_view id) const;
  const std::vector<OptionValue>* values(std::string_view id) const;

 private:
  struct Entry {
    std::string_view id;
    std::vector<OptionValue> values;
  };
  std::vector<Entry> entries_{};
};

// Converts one option's text as typed (or its default or environment value) to its kind.
// The error message is the reason shown after the offending value.
Result<OptionValue> convert_value(const OptionSpec& option, std::string_view text);

SubcommandSpec add_quality_args(SubcommandSpec subcommand);
Result<QualityArgs> read_quality_args(const ArgMatches& matches);

// The record of the subcommand named `subcommand`, read field by field from its matches.
Result<EngineCommand> read_engine_command(std::string_view subcommand, const ArgMatches& matches);

struct Scale {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Scale&, const Scale&) = default;
};

// "1920x1080" (or "X") into a width and a height; blanks around each number are allowed.
Result<Scale> parse_scale(std::string_view text);

struct HelpOutput {
  std::string text{};  // for standard output, exit status 0
};
struct UsageError {
  std::string text{};  // for standard error, exit status 2
};
using ParseOutcome = std::variant<Cli, HelpOutput, UsageError>;

// The whole command line, program path first. Never prints and never exits.
ParseOutcome parse_cli_args(const std::vector<std::string>& argv, const EnvLookup& env);

// The process's command line: returns the Cli, or prints help (exit 0) or the usage error
// (exit 2) and ends the process.
Cli parse_cli(int argc, char** argv);

}  // namespace tandor::engine
