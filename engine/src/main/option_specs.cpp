/*
 * Builds the table that drives the whole command line: small functions each return one option or
 * subcommand, and add_cli_subcommands collects them in one CommandSpec. The matcher looks options
 * up here by long name, stores their values under the id, and fills what was not typed from the
 * environment value or the default text. Names and help are views of string literals, so specs can
 * be copied and moved freely; only the environment value is an owned string. Each subcommand name
 * and id must agree with the readers in option_values.cpp.
 */
#include "engine/src/main/option_specs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/src/commands/command_enums.hpp"
#include "engine/src/main/enum_values.hpp"

namespace tandor::engine {
namespace {

constexpr std::string_view kDefaultServer = "ws://127.0.0.1:9000/ws";
constexpr std::string_view kServerEnv = "TANDOR_SERVER";

// The environment is read here, while the table is built, and not when the option is matched. An
// empty EnvLookup is allowed and counts as an unset variable. A typed --server wins over the
// environment value, which in turn wins over kDefaultServer.
OptionSpec server_option(const EnvLookup& env) {
  return {.id = "server",
          .long_name = "server",
          .kind = ValueKind::Text,
          .placeholder = "SERVER",
          .default_text = kDefaultServer,
          .env_name = kServerEnv,
          .env_value = env ? env(kServerEnv) : std::nullopt};
}

// Signed, so a handle may be negative, but then it has to be written attached, as in --hwnd=-5:
// the matcher does not take a separate argument that starts with "-" as a value. With no default,
// leaving it out is a usage error.
OptionSpec hwnd_option() {
  return {.id = "hwnd", .long_name = "hwnd", .kind = ValueKind::Signed64, .placeholder = "HWND", .required = true};
}

OptionSpec seconds_option() {
  // The default is text because it goes through the same conversion as a typed value: "10" becomes
  // a uint64_t, the type the record and loopback readers ask for.
  return {.id = "seconds",
          .long_name = "seconds",
          .kind = ValueKind::Unsigned64,
          .placeholder = "SECONDS",
          .default_text = "10"};
}

// Only a view of the file name is kept, so callers must pass text that outlives the spec, such as
// a literal.
OptionSpec out_option(std::string_view default_file) {
  return {.id = "out", .long_name = "out", .kind = ValueKind::Text, .placeholder = "OUT", .default_text = default_file};
}

// Options every capturing subcommand shares.
SubcommandSpec add_quality_args(SubcommandSpec subcommand) {
  // The group name is a view of a literal, so it stays valid in the specs after this function
  // returns.
  constexpr std::string_view kGroup = "QualityArgs";
  auto& options = subcommand.options;
  options.push_back({.id = "no_audio", .long_name = "no-audio", .help = "Disable audio capture", .group = kGroup});
  options.push_back({.id = "codec",
                     .long_name = "codec",
                     .kind = ValueKind::Text,
                     .placeholder = "CODEC",
                     .default_text = "h265",
                     .group = kGroup});
  // No default on bitrate, fps and scale: when they are not typed, the reader leaves them empty,
  // so later code can tell "not given" from any number. Codec does have one and is therefore never
  // empty for lack of typing.
  options.push_back({.id = "bitrate",
                     .long_name = "bitrate",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "BITRATE",
                     .help = "Override the resolution/FPS-derived video bitrate, in kilobits per second",
                     .group = kGroup});
  options.push_back({.id = "fps",
                     .long_name = "fps",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "FPS",
                     .help = "Frames per second, capped at 120. Defaults to the captured window's display "
                             "refresh, capped the same way",
                     .group = kGroup});
  options.push_back({.id = "scale",
                     .long_name = "scale",
                     .kind = ValueKind::Text,
                     .placeholder = "SCALE",
                     .help = "Downscale on the GPU, e.g. 1920x1080",
                     .group = kGroup});
  return subcommand;
}

SubcommandSpec list_subcommand() {
  // An option without a kind is a Flag: it takes no value and reads as false when it is absent.
  return {.name = "list",
          .about = "List windows that can be captured",
          .options = {{.id = "json", .long_name = "json", .help = "Emit JSON, for the client UI to consume"}}};
}

SubcommandSpec record_subcommand() {
  SubcommandSpec record{.name = "record", .about = "Record a window to a file. Diagnostic for the capture path"};
  // The order of these calls is the order in which the matcher fills in fallbacks and lists
  // missing arguments. The shared quality options are placed between the file name and the
  // duration, just as in the Record fields.
  record.options.push_back(hwnd_option());
  record.options.push_back(out_option("tandor-capture.mkv"));
  record = add_quality_args(std::move(record));
  record.options.push_back(seconds_option());
  return record;
}

SubcommandSpec loopback_subcommand() {
  SubcommandSpec loopback{.name = "loopback",
                          .about = "Send a window over WebRTC and receive it back in the same process. Diagnostic "
                                   "for the transport path, with no signalling involved"};
  // The same options as record plus --show, with another default file name, so that the two
  // diagnostics do not write to the same file by default.
  loopback.options.push_back(hwnd_option());
  loopback.options.push_back(
      {.id = "show", .long_name = "show", .help = "Render the received stream in a window instead of writing a file"});
  loopback.options.push_back(out_option("tandor-loopback.mkv"));
  loopback = add_quality_args(std::move(loopback));
  loopback.options.push_back(seconds_option());
  return loopback;
}

SubcommandSpec characterize_bitrate_subcommand() {
  // The encoder is neither required nor given a default, so leaving it out reaches the command as
  // an empty optional, which means each available encoder.
  return {.name = "characterize-bitrate",
          .about = "Characterize H.265 bitrate changes while the encoder is PLAYING",
          .options = {{.id = "encoder",
                       .long_name = "encoder",
                       .kind = ValueKind::Text,
                       .placeholder = "ENCODER",
                       .help = "Test one encoder; omitted tests each available H.265 encoder independently"}}};
}

// Unlike the public command, the worker must be told which encoder to test. The hidden mark does
// not affect matching: find_subcommand still finds it by its name.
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
  // The default is the IPv4 wildcard address, with the same port that kDefaultServer points
  // clients at; change the two together.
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
  // May be given several times, and each value is also split at commas: --visible-to 1,2
  // --visible-to 3 yields the three texts 1, 2 and 3. Without the option the reader returns an
  // empty list and no error.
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

// Shared by login and troubleshoot, which take nothing but the server. Both views must outlive the
// returned spec.
SubcommandSpec server_only_subcommand(std::string_view name, std::string_view about, const EnvLookup& env) {
  return {.name = name, .about = about, .options = {server_option(env)}};
}

SubcommandSpec watch_subcommand(const EnvLookup& env) {
  SubcommandSpec watch{.name = "watch", .about = "Watch a shared window by code"};
  watch.options.push_back(
      {.id = "code", .long_name = "code", .kind = ValueKind::Text, .placeholder = "CODE", .required = true});
  watch.options.push_back(server_option(env));
  // Written out here instead of using out_option, because it must have no default: an absent file
  // name is what selects rendering in a window.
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
  // The default is taken from value_name, so renaming the member cannot leave a stale text behind.
  // It is still matched against possible_values like typed input, so the default member has to be
  // in that list.
  watch.options.push_back({.id = "profile",
                           .long_name = "profile",
                           .kind = ValueKind::Enum,
                           .placeholder = "PROFILE",
                           .help = "Playback behavior for an ordinary viewer or the local live monitor",
                           .default_text = value_name(ViewerProfile::Friend),
                           .possible_values = viewer_profile_values()});
  return watch;
}

SubcommandSpec repair_network_subcommand() {
  // None of these options has a default. An absent --elevated reads as false, and the two
  // requester numbers stay empty optionals, so the command can tell whether they were passed at
  // all.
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

// The picture the preview shows: its size, the window, the backdrop and the rate.
void add_preview_picture_options(std::vector<OptionSpec>& options) {
  // Uses the id as the long name too, which works only for names of one word. An option such as
  // stage_seconds needs both spelled out, with "_" in the id and "-" on the command line.
  auto text = [](std::string_view id, std::string_view placeholder, std::string_view help,
                 std::optional<std::string_view> default_text) {
    return OptionSpec{.id = id,
                      .long_name = id,
                      .kind = ValueKind::Text,
                      .placeholder = placeholder,
                      .help = help,
                      .default_text = default_text};
  };
  options.push_back(text("size", "SIZE",
                         "Stream resolution to design against, e.g. 3840x2160. This is the overlay's coordinate "
                         "space, so the controls scale with it",
                         "1920x1080"));
  options.push_back(text("window", "WINDOW", "The viewer window's size on screen", "1280x720"));
  options.push_back(
      text("pattern", "PATTERN", "videotestsrc pattern: smpte, ball, snow, black, white, gradient", "smpte"));
  // An empty default keeps the image optional, while the other texts made by this lambda always
  // have a value.
  options.push_back(text("image", "IMAGE",
                         "Use a still image as the backdrop instead, so the controls can be judged over real "
                         "content rather than colour bars",
                         std::nullopt));
  // The preview has an fps option of its own, with a default. Do not combine it with
  // add_quality_args, which would add a second option of the same id and long name; lookups stop
  // at the first.
  options.push_back({.id = "fps",
                     .long_name = "fps",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "FPS",
                     .help = "Synthetic preview rate. Real capture follows the source display",
                     .default_text = "60"});
}

// How the overlay over the picture is drawn.
void add_preview_overlay_options(std::vector<OptionSpec>& options) {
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
  // Left without a default, so that "use the display's own scaling" stays distinct from an
  // explicit 1.0.
  options.push_back({.id = "overlay_scale",
                     .long_name = "overlay-scale",
                     .kind = ValueKind::Float32,
                     .placeholder = "OVERLAY_SCALE",
                     .help = "Draw the overlay as if at this display scaling (1.0 = 100%), to review it at "
                             "scalings this monitor does not use",
                     .hidden = true});
}

// The joining stages walked through before the picture is revealed.
void add_preview_joining_options(std::vector<OptionSpec>& options) {
  options.push_back({.id = "connecting",
                     .long_name = "connecting",
                     .help = "Hold the video back and walk the joining surface through its six stages first, "
                             "then reveal the picture with the real transition"});
  // Accepted without --connecting as well, since it names no required flag; its default is filled
  // in either way.
  options.push_back({.id = "stage_seconds",
                     .long_name = "stage-seconds",
                     .kind = ValueKind::Float32,
                     .placeholder = "STAGE_SECONDS",
                     .help = "Seconds each joining stage stays on screen with --connecting",
                     .default_text = "1.2"});
  // requires_id holds the id of the other option, not its long name. The matcher checks it only
  // when --fail-at was typed, and only a typed --connecting satisfies it. There is no default, so
  // an absent stage reaches the command as an empty optional, meaning that no failure is staged.
  options.push_back({.id = "fail_at",
                     .long_name = "fail-at",
                     .kind = ValueKind::Enum,
                     .placeholder = "FAIL_AT",
                     .help = "With --connecting, fail at this stage instead of revealing video",
                     .possible_values = fail_at_values(),
                     .requires_id = "connecting"});
}

SubcommandSpec preview_subcommand() {
  SubcommandSpec preview{
      .name = "preview",
      .about = "Open the viewer window with a synthetic stream. Design harness",
      .long_about = "Open the viewer window with a synthetic stream. Design harness.\n\nSame window, same overlay, "
                    "same sink as `watch`, but with no capture, no encode and no network - so the controls can be "
                    "iterated on in seconds rather than by waiting out a full loopback."};
  // The helpers append to one list, so ids must be unique across all three: matches are stored by
  // id, and two options sharing one would have their values mixed.
  add_preview_picture_options(preview.options);
  add_preview_overlay_options(preview.options);
  add_preview_joining_options(preview.options);
  return preview;
}

}  // namespace

CommandSpec build_cli_command(const EnvLookup& env) {
  CommandSpec command{.name = "tandor",
                      .about = "Low-overhead window streaming for friends",
                      .subcommand_required = true,
                      .help_when_empty = true};
  // The command is moved through and comes back with its subcommands; env is used only during this
  // call and is not kept.
  return add_cli_subcommands(std::move(command), env);
}

CommandSpec add_cli_subcommands(CommandSpec command, const EnvLookup& env) {
  // Every name added here needs an entry of the same spelling in kCommandReaders. Without one the
  // arguments still match, but read_engine_command then fails because it does not recognize the
  // name. The env parameter goes only to the subcommands that have a --server option.
  auto& subs = command.subcommands;
  subs.push_back(list_subcommand());
  subs.push_back(record_subcommand());
  subs.push_back(loopback_subcommand());
  subs.push_back(characterize_bitrate_subcommand());
  subs.push_back(characterize_bitrate_worker_subcommand());
  subs.push_back(serve_subcommand());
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

// Exact match, with no prefixes, and hidden subcommands are found too. The pointer leads into
// command.subcommands, so it is valid only while that vector lives unchanged; null means no such
// name.
const SubcommandSpec* find_subcommand(const CommandSpec& command, std::string_view name) {
  for (const auto& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

// Expects the name without its leading dashes and without "=value". As with find_subcommand, the
// result points into the spec, and null means the option is unknown.
const OptionSpec* find_option(const SubcommandSpec& subcommand, std::string_view long_name) {
  for (const auto& option : subcommand.options) {
    if (option.long_name == long_name) return &option;
  }
  return nullptr;
}

std::string option_display(const OptionSpec& option) {
  // Flags have no placeholder, so they need a form of their own; the general one would print empty
  // angle brackets.
  if (option.kind == ValueKind::Flag) return fmt::format("--{}", option.long_name);
  return fmt::format("--{} <{}>", option.long_name, option.placeholder);
}

}  // namespace tandor::engine
