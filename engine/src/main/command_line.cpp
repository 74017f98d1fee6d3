/*
 * Builds the command tree as plain data, a root spec holding one spec per subcommand with its
 * options, and renders help, usage and error text from it. build_cli_command makes the root and
 * passes it to add_cli_subcommands, which appends what the builders return. Lookups hand out
 * pointers into that tree, so it must outlive them and stay unmodified meanwhile. The environment
 * is read while the tree is built, not when text is rendered. Vector order is the order shown to
 * the user, and hidden entries are left out of listings but can still be looked up.
 */
#include "engine/src/main/command_line.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/src/main/option_values.hpp"

namespace tandor::engine {
namespace {

// Port 9000 is also the port in the default address of `serve`; change both together, or the two
// defaults no longer meet.
constexpr std::string_view kDefaultServer = "ws://127.0.0.1:9000/ws";
constexpr std::string_view kServerEnv = "TANDOR_SERVER";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
// `--help` starts at offset 6 here, the same as the six-space indent in option_left, so the long
// names line up although the other rows show no short form.
constexpr std::string_view kHelpOptionLeft = "  -h, --help";
constexpr std::string_view kHelpOptionText = "Print help";
constexpr std::string_view kHelpSubcommandName = "help";

// The lookup runs here and its result is stored in the spec, so a later change of the variable
// goes unseen. An empty `env` is allowed and leaves env_value unset. The default stays in
// default_text either way, which lets the help show both.
OptionSpec server_option(const EnvLookup& env) {
  return {.id = "server",
          .long_name = "server",
          .kind = ValueKind::Text,
          .placeholder = "SERVER",
          .default_text = kDefaultServer,
          .env_name = kServerEnv,
          .env_value = env ? env(kServerEnv) : std::nullopt};
}

// Required and without a default, so usage lines spell out `--hwnd <HWND>` instead of folding it
// into `[OPTIONS]`.
OptionSpec hwnd_option() {
  return {.id = "hwnd", .long_name = "hwnd", .kind = ValueKind::Signed64, .placeholder = "HWND", .required = true};
}

OptionSpec seconds_option() {
  return {.id = "seconds",
          .long_name = "seconds",
          .kind = ValueKind::Unsigned64,
          .placeholder = "SECONDS",
          .default_text = "10"};
}

// The callers pass string literals, so the name outlives the spec even if the spec keeps only a
// view of it. Keep that in mind before passing a name built at run time.
OptionSpec out_option(std::string_view default_file) {
  return {.id = "out", .long_name = "out", .kind = ValueKind::Text, .placeholder = "OUT", .default_text = default_file};
}

SubcommandSpec list_subcommand() {
  return {.name = "list",
          .about = "List windows that can be captured",
          .options = {{.id = "json", .long_name = "json", .help = "Emit JSON, for the client UI to consume"}}};
}

SubcommandSpec record_subcommand() {
  SubcommandSpec record{.name = "record", .about = "Record a window to a file. Diagnostic for the capture path"};
  record.options.push_back(hwnd_option());
  record.options.push_back(out_option("tandor-capture.mkv"));
  // add_quality_args takes the spec by value and returns it, so the result has to be assigned
  // back: `record` itself has been moved from. `seconds` is pushed after this call and is
  // therefore listed after the options already there.
  record = add_quality_args(std::move(record));
  record.options.push_back(seconds_option());
  return record;
}

SubcommandSpec loopback_subcommand() {
  SubcommandSpec loopback{.name = "loopback",
                          .about = "Send a window over WebRTC and receive it back in the same process. Diagnostic "
                                   "for the transport path, with no signalling involved"};
  loopback.options.push_back(hwnd_option());
  loopback.options.push_back(
      {.id = "show", .long_name = "show", .help = "Render the received stream in a window instead of writing a file"});
  loopback.options.push_back(out_option("tandor-loopback.mkv"));
  loopback = add_quality_args(std::move(loopback));
  loopback.options.push_back(seconds_option());
  return loopback;
}

// `encoder` has neither a default nor the required mark, so leaving it out stays distinct from
// naming one, which its help text relies on.
SubcommandSpec characterize_bitrate_subcommand() {
  return {.name = "characterize-bitrate",
          .about = "Characterize H.265 bitrate changes while the encoder is PLAYING",
          .options = {{.id = "encoder",
                       .long_name = "encoder",
                       .kind = ValueKind::Text,
                       .placeholder = "ENCODER",
                       .help = "Test one encoder; omitted tests each available H.265 encoder independently"}}};
}

// Hidden, so the listing skips it and its 27-character name does not widen the column, yet
// find_subcommand still returns it. With no `about`, its own help starts straight at the usage
// line. Here `encoder` is required, unlike in `characterize-bitrate`.
SubcommandSpec characterize_bitrate_worker_subcommand() {
  return {.name = "characterize-bitrate-worker",
          .hidden = true,
          .options = {{.id = "encoder",
                       .long_name = "encoder",
                       .kind = ValueKind::Text,
                       .placeholder = "ENCODER",
                       .required = true}}};
}

SubcommandSpec serve_subcommand() {
  return {.name = "serve",
          .about = "Run the signalling relay. Carries handshakes only, never video",
          .options = {{.id = "addr",
                       .long_name = "addr",
                       .kind = ValueKind::Text,
                       .placeholder = "ADDR",
                       .default_text = "0.0.0.0:9000"}}};
}

SubcommandSpec host_subcommand(const EnvLookup& env) {
  SubcommandSpec host{.name = "host", .about = "Share a window. Prints a code for viewers to join with"};
  host.options.push_back(hwnd_option());
  host.options.push_back(server_option(env));
  // The id is spelled with an underscore and the long name with a hyphen. find_option compares the
  // long name, so searching for `visible_to` finds nothing.
  host.options.push_back({.id = "visible_to",
                          .long_name = "visible-to",
                          .kind = ValueKind::Text,
                          .placeholder = "VISIBLE_TO",
                          .help = "Discord ids allowed to see this stream in their friends list and be handed the "
                                  "code without being told it. The roster lives with the client, which owns "
                                  "preferences; this process is only the messenger",
                          .repeatable = true});
  return add_quality_args(std::move(host));
}

// Shared by `login` and `troubleshoot`, whose one option is the server. Both calls pass literals
// for `name` and `about`, so these outlive the spec.
SubcommandSpec server_only_subcommand(std::string_view name, std::string_view about, const EnvLookup& env) {
  return {.name = name, .about = about, .options = {server_option(env)}};
}

SubcommandSpec watch_subcommand(const EnvLookup& env) {
  SubcommandSpec watch{.name = "watch", .about = "Watch a shared window by code"};
  watch.options.push_back(
      {.id = "code", .long_name = "code", .kind = ValueKind::Text, .placeholder = "CODE", .required = true});
  watch.options.push_back(server_option(env));
  // Not built with out_option, because that would set a default file name. Without a default,
  // leaving the option out can mean rendering in a window.
  watch.options.push_back({.id = "out",
                           .long_name = "out",
                           .kind = ValueKind::Text,
                           .placeholder = "OUT",
                           .help = "Write to a file instead of rendering. For headless verification"});
  watch.options.push_back({.id = "cascade",
                           .long_name = "cascade",
                           .kind = ValueKind::Unsigned32,
                           .placeholder = "CASCADE",
                           .help = "Offset this viewer from earlier viewer windows",
                           .default_text = "0"});
  // The default comes from the enumerator through value_name, so its spelling is not repeated here
  // beside the list of possible values.
  watch.options.push_back({.id = "profile",
                           .long_name = "profile",
                           .kind = ValueKind::Enum,
                           .placeholder = "PROFILE",
                           .help = "Playback behavior for an ordinary viewer or the local live monitor",
                           .default_text = value_name(ViewerProfile::Friend),
                           .possible_values = viewer_profile_values()});
  return watch;
}

// Its options are all hidden, so the usage line has no `[OPTIONS]` and the help lists just `-h,
// --help`. find_option still finds them by long name.
SubcommandSpec repair_network_subcommand() {
  return {.name = "repair-network",
          .about = "Repair a detected local Windows firewall block for Tandor",
          .options = {{.id = "elevated", .long_name = "elevated", .hidden = true},
                      {.id = "requester",
                       .long_name = "requester",
                       .kind = ValueKind::Unsigned32,
                       .placeholder = "REQUESTER",
                       .hidden = true},
                      {.id = "requester_created",
                       .long_name = "requester-created",
                       .kind = ValueKind::Unsigned64,
                       .placeholder = "REQUESTER_CREATED",
                       .hidden = true}}};
}

// The command listing shows `about`, while the subcommand's own help prints `long_about` in its
// place. That is why the long text has to repeat the opening sentence.
SubcommandSpec preview_subcommand() {
  SubcommandSpec preview{
      .name = "preview",
      .about = "Open the viewer window with a synthetic stream. Design harness",
      .long_about = "Open the viewer window with a synthetic stream. Design harness.\n\nSame window, same overlay, "
                    "same sink as `watch`, but with no capture, no encode and no network - so the controls can be "
                    "iterated on in seconds rather than by waiting out a full loopback."};
  // Uses the id as the long name as well, so it suits only ids without an underscore; options such
  // as `stage_seconds` are written out in full. Passing nullopt as the default, as `image` does,
  // leaves the `[default: ...]` marker out of the help.
  auto text = [](std::string_view id, std::string_view placeholder, std::string_view help,
                 std::optional<std::string_view> default_text) {
    return OptionSpec{.id = id,
                      .long_name = id,
                      .kind = ValueKind::Text,
                      .placeholder = placeholder,
                      .help = help,
                      .default_text = default_text};
  };
  // This refers to the vector, not to an element, so it stays valid when the pushes below
  // reallocate the storage.
  auto& options = preview.options;
  options.push_back(text("size", "SIZE",
                         "Stream resolution to design against, e.g. 3840x2160. This is the overlay's coordinate "
                         "space, so the controls scale with it",
                         "1920x1080"));
  options.push_back(text("window", "WINDOW", "The viewer window's size on screen", "1280x720"));
  options.push_back(
      text("pattern", "PATTERN", "videotestsrc pattern: smpte, ball, snow, black, white, gradient", "smpte"));
  options.push_back(text("image", "IMAGE",
                         "Use a still image as the backdrop instead, so the controls can be judged over real "
                         "content rather than colour bars",
                         std::nullopt));
  options.push_back({.id = "fps",
                     .long_name = "fps",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "FPS",
                     .help = "Synthetic preview rate. Real capture follows the source display",
                     .default_text = "60"});
  options.push_back({.id = "pin",
                     .long_name = "pin",
                     .help = "Hold the controls open instead of fading after pointer activity stops"});
  options.push_back({.id = "vignette",
                     .long_name = "vignette",
                     .kind = ValueKind::Enum,
                     .placeholder = "VIGNETTE",
                     .help = "Edge shade behind the controls: soft (default), deep for very bright content, or off",
                     .default_text = value_name(Vignette::Soft),
                     .possible_values = vignette_values()});
  options.push_back({.id = "viewers",
                     .long_name = "viewers",
                     .kind = ValueKind::Unsigned64,
                     .placeholder = "VIEWERS",
                     .help = "Stand-in viewer count for the persistent status cluster",
                     .default_text = "5"});
  // Hidden, so the renderers here do not print this help text, and the option's width does not
  // count towards the column.
  options.push_back({.id = "overlay_scale",
                     .long_name = "overlay-scale",
                     .kind = ValueKind::Float32,
                     .placeholder = "OVERLAY_SCALE",
                     .help = "Draw the overlay as if at this display scaling (1.0 = 100%), to review it at "
                             "scalings this monitor does not use",
                     .hidden = true});
  options.push_back({.id = "connecting",
                     .long_name = "connecting",
                     .help = "Hold the video back and walk the joining surface through its six stages first, "
                             "then reveal the picture with the real transition"});
  options.push_back({.id = "stage_seconds",
                     .long_name = "stage-seconds",
                     .kind = ValueKind::Float32,
                     .placeholder = "STAGE_SECONDS",
                     .help = "Seconds each joining stage stays on screen with --connecting",
                     .default_text = "1.2"});
  // `requires_id` names the `connecting` option above by plain text, so renaming that id means
  // changing it here too. There is no default, so no failure stage is preset.
  options.push_back({.id = "fail_at",
                     .long_name = "fail-at",
                     .kind = ValueKind::Enum,
                     .placeholder = "FAIL_AT",
                     .help = "With --connecting, fail at this stage instead of revealing video",
                     .possible_values = fail_at_values(),
                     .requires_id = "connecting"});
  return preview;
}

// The left column of an option's help line.
std::string option_left(const OptionSpec& option) { return "      " + option_display(option); }

// The separator goes in front of each name after the first, so an empty list gives an empty string
// and a single value gets no comma.
std::string possible_value_names(const std::vector<PossibleValue>& values) {
  std::string names;
  for (const auto& value : values) {
    if (!names.empty()) names += ", ";
    names += value.name;
  }
  return names;
}

// One value with help is enough to move the whole list out of the option's row and into a block
// below it. In that block, a value without help still gets its line, with nothing after the colon.
bool values_have_help(const std::vector<PossibleValue>& values) {
  return std::any_of(values.begin(), values.end(), [](const PossibleValue& v) { return !v.help.empty(); });
}

// The help text of an option followed by its markers, on one line.
std::string option_right(const OptionSpec& option) {
  std::vector<std::string> parts;
  if (!option.help.empty()) parts.emplace_back(option.help);
  // Tests whether a default is present, not whether it has text, so an empty default would still
  // print its marker.
  if (option.default_text) parts.push_back(fmt::format("[default: {}]", *option.default_text));
  if (!option.env_name.empty()) {
    parts.push_back(fmt::format("[env: {}={}]", option.env_name, option.env_value.value_or("")));
  }
  // Skipped when render_subcommand_help will print the values as a block; without this test they
  // would appear twice.
  if (!option.possible_values.empty() && !values_have_help(option.possible_values)) {
    parts.push_back(fmt::format("[possible values: {}]", possible_value_names(option.possible_values)));
  }
  // A space is added only once there is text, so an option without help starts directly with its
  // marker: `seconds` gives `[default: 10]`.
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  return joined;
}

// The right-hand text starts two characters past `column`. In the command listing the column is
// 22, so `  list`, 6 characters long, gets 22 - 6 + 2 = 18 spaces and its text starts at offset
// 24. `column` must be at least the length of `left`, or the unsigned subtraction wraps around.
void append_row(std::string& out, std::string_view left, std::size_t column, std::string_view right) {
  out += left;
  if (!right.empty()) {
    out.append(column - left.size() + 2, ' ');
    out += right;
  }
  out += '\n';
}

}  // namespace

// The two booleans are only recorded here; the builders and renderers in this file do not act on
// them. Usage lines take the program name from their caller, not from `name`.
CommandSpec build_cli_command(const EnvLookup& env) {
  CommandSpec command{.name = "tandor",
                      .about = "Low-overhead window streaming for friends",
                      .subcommand_required = true,
                      .help_when_empty = true};
  return add_cli_subcommands(std::move(command), env);
}

// Takes the spec by value and returns it, so the caller must use the result. The push order is the
// listing order. `help` is not pushed, since render_top_level_help writes that row itself; for the
// tree built here, find_subcommand therefore returns null for it and a caller has to treat that
// word apart.
CommandSpec add_cli_subcommands(CommandSpec command, const EnvLookup& env) {
  auto& subs = command.subcommands;
  subs.push_back(list_subcommand());
  subs.push_back(record_subcommand());
  subs.push_back(loopback_subcommand());
  subs.push_back(characterize_bitrate_subcommand());
  subs.push_back(characterize_bitrate_worker_subcommand());
  subs.push_back(serve_subcommand());
  // `env` goes just to the builders that add a server option: `host`, `login`, `watch` and
  // `troubleshoot`. A non-empty lookup is thus called four times for one tree.
  subs.push_back(host_subcommand(env));
  subs.push_back(server_only_subcommand(
      "login", "Sign in with Discord, so viewers and hosts see names instead of ids", env));
  subs.push_back({.name = "logout", .about = "Forget the stored Discord session"});
  subs.push_back(watch_subcommand(env));
  subs.push_back(
      server_only_subcommand("troubleshoot", "Run local troubleshooting checks without joining a room", env));
  subs.push_back(repair_network_subcommand());
  subs.push_back(preview_subcommand());
  return command;
}

// Matches the exact name, with case and without abbreviations; the first entry wins if a name
// occurs twice. The pointer leads into `command.subcommands`, so adding a subcommand or destroying
// the spec can leave it dangling. Null means there is no such name.
const SubcommandSpec* find_subcommand(const CommandSpec& command, std::string_view name) {
  for (const auto& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

// `long_name` comes without the leading dashes, as in `stage-seconds`. Hidden options are found
// too, and the returned pointer lives only as long as the subcommand's option vector stays
// unchanged.
const OptionSpec* find_option(const SubcommandSpec& subcommand, std::string_view long_name) {
  for (const auto& option : subcommand.options) {
    if (option.long_name == long_name) return &option;
  }
  return nullptr;
}

// Used for usage lines and for the left column of the help, so a longer form here also widens that
// column. A flag takes no value and so shows no placeholder.
std::string option_display(const OptionSpec& option) {
  if (option.kind == ValueKind::Flag) return fmt::format("--{}", option.long_name);
  return fmt::format("--{} <{}>", option.long_name, option.placeholder);
}

std::string top_level_usage(std::string_view program) { return fmt::format("{} <COMMAND>", program); }

std::string help_subcommand_usage(std::string_view program) {
  return fmt::format("{} {} [COMMAND]", program, kHelpSubcommandName);
}

// Visible required options are spelled out in spec order after `[OPTIONS]`, which stands for the
// visible optional ones. With the program `tandor`, `watch` gives `tandor watch [OPTIONS] --code
// <CODE>`, and `logout`, which has no options, gives `tandor logout`.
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
  // Only visible names count. The longest is `characterize-bitrate` with 20 characters, and the
  // indent added below makes the column 22.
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
  // The row's own length serves as the column, so the text follows after two spaces and is not
  // lined up with the command listing.
  append_row(out, kHelpOptionLeft, kHelpOptionLeft.size(), kHelpOptionText);
  return out;
}

// Does not test `subcommand.hidden`, so a hidden subcommand can still have its help rendered when
// a caller asks for it by name.
std::string render_subcommand_help(const SubcommandSpec& subcommand, std::string_view program) {
  std::string out;
  std::string_view description = subcommand.long_about.empty() ? subcommand.about : subcommand.long_about;
  if (!description.empty()) out += fmt::format("{}\n\n", description);
  out += fmt::format("Usage: {}\n\nOptions:\n", subcommand_usage(subcommand, program));

  // Must cover each row written below, including the closing `-h, --help`. For `preview` the
  // widest visible row is `--stage-seconds <STAGE_SECONDS>`, 31 characters plus the indent of 6,
  // so the column is 37 and the help text starts at offset 39.
  std::size_t column = kHelpOptionLeft.size();
  for (const auto& option : subcommand.options) {
    if (!option.hidden) column = std::max(column, option_left(option).size());
  }
  const std::string value_indent(column + 2, ' ');
  for (const auto& option : subcommand.options) {
    if (option.hidden) continue;
    append_row(out, option_left(option), column, option_right(option));
    // An empty list returns false here, so options without fixed values get no block.
    if (values_have_help(option.possible_values)) {
      out += value_indent + "Possible values:\n";
      for (const auto& value : option.possible_values) {
        out += fmt::format("{}- {}: {}\n", value_indent, value.name, value.help);
      }
    }
  }
  // Comes after the loop because the help option is not an entry in the specs; it is therefore
  // last whatever the subcommand holds.
  append_row(out, kHelpOptionLeft, column, kHelpOptionText);
  return out;
}

std::string render_help_subcommand_help(std::string_view program) {
  return fmt::format("{}\n\nUsage: {}\n\nArguments:\n  [COMMAND]  The subcommand whose help to print\n", kHelpAbout,
                     help_subcommand_usage(program));
}

// `usage` is a bare line such as subcommand_usage returns; the prefix is added here. The text is
// only returned, so writing it out and ending the process are left to the caller.
std::string render_usage_error(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

}  // namespace tandor::engine
