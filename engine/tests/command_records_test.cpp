// Typed values: what each command line turns into, and the value syntax at its boundaries.

#include "engine/src/main/argv_matcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/commands/command_enums.hpp"
#include "engine/src/main/arg_matches.hpp"
#include "engine/src/main/record_readers.hpp"

namespace tandor::engine {
namespace {

constexpr const char* kDefaultServer = "ws://127.0.0.1:9000/ws";

// The lookup captures the server text by value, so it does not depend on the caller's string. Any
// other variable name is answered as unset.
ParseOutcome parse(std::vector<std::string> args, std::optional<std::string> server = std::nullopt) {
  args.insert(args.begin(), "tandor");
  return parse_cli_args(args, [server](std::string_view name) {
    return name == "TANDOR_SERVER" ? server : std::nullopt;
  });
}

// Unpacks two layers: the outcome must hold a parsed command line, and its command must hold a T.
// A usage error is reported with its text, and any other mismatch gets a general note. After a
// failure a default T is returned, so T must be default constructible and the caller's comparison
// still runs.
template <class T>
T command_of(const std::vector<std::string>& args, std::optional<std::string> server = std::nullopt) {
  ParseOutcome outcome = parse(args, std::move(server));
  if (const auto* usage = std::get_if<UsageError>(&outcome)) {
    ADD_FAILURE() << testing::PrintToString(args) << " was rejected:\n" << usage->text;
    return T{};
  }
  const auto* cli = std::get_if<Cli>(&outcome);
  if (cli == nullptr || !std::holds_alternative<T>(cli->command)) {
    ADD_FAILURE() << testing::PrintToString(args) << " did not give the expected command";
    return T{};
  }
  return std::get<T>(cli->command);
}

// The first line of the usage error, or a note that there was none.
std::string rejection(const std::vector<std::string>& args) {
  ParseOutcome outcome = parse(args);
  const auto* usage = std::get_if<UsageError>(&outcome);
  // "accepted" lacks the "error: " prefix that expect_rejections adds, so a command line that is
  // wrongly taken fails the comparison.
  if (usage == nullptr) return "accepted";
  return usage->text.substr(0, usage->text.find('\n'));
}

using RejectionTable = std::vector<std::pair<std::vector<std::string>, std::string>>;

// The tables leave out the common "error: " prefix, which is added here. The arguments are printed
// with a failure, since all rows share one source line.
void expect_rejections(const RejectionTable& cases) {
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(rejection(args), "error: " + expected) << testing::PrintToString(args);
  }
}

TEST(EngineCommands, RecordTakesDefaults) {
  // Fields that are not named here, such as bitrate, fps and scale, keep the defaults of the
  // record and are compared as well.
  EXPECT_EQ(command_of<Record>({"record", "--hwnd", "42"}),
            (Record{.hwnd = 42,
                    .out = "tandor-capture.mkv",
                    .quality = {.no_audio = false, .codec = "h265"},
                    .seconds = 10}));
}

TEST(EngineCommands, HostKeepsQualityOptionsAsTyped) {
  // The parser does not interpret these values: HEVC keeps its spelling, 144 frames per second is
  // not lowered to the cap of 120 that the help mentions, and the scale stays text.
  EXPECT_EQ(command_of<Host>({"host", "--hwnd", "7", "--no-audio", "--codec", "HEVC", "--bitrate", "500", "--fps",
                              "144", "--scale", "1280x720"}),
            (Host{.hwnd = 7,
                  .server = kDefaultServer,
                  .visible_to = {},
                  .quality = {.no_audio = true, .codec = "HEVC", .bitrate = 500, .fps = 144, .scale = "1280x720"}}));
}

TEST(EngineCommands, VisibleToCollectsEverySplitValueInOrder) {
  // The option may be repeated, unlike --hwnd, and each value is also split at commas: "a,b"
  // followed by "c" gives three entries in the order typed.
  EXPECT_EQ(command_of<Host>({"host", "--hwnd", "42", "--visible-to", "a,b", "--visible-to=c"}).visible_to,
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(command_of<Host>({"host", "--hwnd", "42"}).visible_to.empty());
}

TEST(EngineCommands, OtherSubcommandsTakeTheirDefaults) {
  // The quality part names only the codec, so audio stays on by default.
  EXPECT_EQ(command_of<Loopback>({"loopback", "--hwnd", "3", "--show"}),
            (Loopback{.hwnd = 3, .show = true, .out = "tandor-loopback.mkv", .quality = {.codec = "h265"}, .seconds = 10}));
  EXPECT_EQ(command_of<Watch>({"watch", "--code", "ABC123"}),
            (Watch{.code = "ABC123", .server = kDefaultServer, .out = std::nullopt, .cascade = 0,
                   .profile = ViewerProfile::Friend}));
  // Comparing a float for equality works here because 1.2 is turned into the nearest float on both
  // sides.
  EXPECT_EQ(command_of<Preview>({"preview"}),
            (Preview{.size = "1920x1080", .window = "1280x720", .pattern = "smpte", .image = std::nullopt, .fps = 60,
                     .pin = false, .vignette = Vignette::Soft, .viewers = 5, .overlay_scale = std::nullopt,
                     .connecting = false, .stage_seconds = 1.2F, .fail_at = std::nullopt}));
  EXPECT_EQ(command_of<RepairNetwork>({"repair-network"}), RepairNetwork{});
  EXPECT_EQ(command_of<Serve>({"serve"}).addr, "0.0.0.0:9000");
  EXPECT_EQ(command_of<CharacterizeBitrate>({"characterize-bitrate"}).encoder, std::nullopt);
  EXPECT_FALSE(command_of<List>({"list"}).json);
  EXPECT_TRUE(command_of<List>({"list", "--json"}).json);
  ParseOutcome logout = parse({"logout"});
  ASSERT_TRUE(std::holds_alternative<Cli>(logout));
  // The alternative is checked by its place in the variant, counted from 0. Adding or moving a
  // command in front of it changes this number.
  EXPECT_EQ(std::get<Cli>(logout).command.index(), 8U);
}

TEST(EngineCommands, HiddenSubcommandAndOptionsParse) {
  // The encoder name is passed on as plain text; parsing does not ask whether such an element
  // exists.
  EXPECT_EQ(command_of<CharacterizeBitrateWorker>({"characterize-bitrate-worker", "--encoder", "mfh265enc"}).encoder,
            "mfh265enc");
  // These options do not appear in the help, but they are read like any others.
  EXPECT_EQ(command_of<RepairNetwork>({"repair-network", "--elevated", "--requester", "1234", "--requester-created",
                                       "5678"}),
            (RepairNetwork{.elevated = true, .requester = 1234, .requester_created = 5678}));
  EXPECT_EQ(command_of<Preview>({"preview", "--overlay-scale", "1.5"}).overlay_scale, 1.5F);
}

TEST(EngineCommands, WatchOptionsTakeTheirValues) {
  // Attached and separate values are mixed on purpose. The cascade value is the largest that fits
  // in 32 unsigned bits.
  EXPECT_EQ(command_of<Watch>({"watch", "--code", "Q", "--out=v.mkv", "--cascade", "4294967295", "--profile",
                               "monitor"}),
            (Watch{.code = "Q", .server = kDefaultServer, .out = "v.mkv", .cascade = 4294967295U,
                   .profile = ViewerProfile::Monitor}));
}

TEST(EngineCommands, ServerComesFromOptionThenEnvironmentThenDefault) {
  const std::string env = "ws://relay.test:9/ws";
  // The variable is set in both of the first two cases, so the second shows that the option wins
  // over it. The third has neither and falls back to the default.
  EXPECT_EQ(command_of<Login>({"login"}, env).server, env);
  EXPECT_EQ(command_of<Login>({"login", "--server", "ws://explicit/ws"}, env).server, "ws://explicit/ws");
  EXPECT_EQ(command_of<Login>({"login"}).server, kDefaultServer);
  // Set but empty is different from unset: the empty text is kept and the default is not used.
  EXPECT_EQ(command_of<Login>({"login"}, "").server, "") << "a set but empty variable still counts";
  // Each subcommand that takes a server is tried, since following the variable in one of them says
  // nothing about the others.
  EXPECT_EQ(command_of<Host>({"host", "--hwnd", "1"}, env).server, env);
  EXPECT_EQ(command_of<Watch>({"watch", "--code", "C"}, env).server, env);
  EXPECT_EQ(command_of<Troubleshoot>({"troubleshoot"}, env).server, env);
  // Bytes from the environment are held to UTF-8 just as arguments are, and the message names the
  // variable because there is no argument position to give.
  ParseOutcome bad = parse({"login"}, "ws://\xff");
  // std::get throws when the outcome holds something else, so the test stops here first.
  ASSERT_TRUE(std::holds_alternative<UsageError>(bad));
  EXPECT_TRUE(std::get<UsageError>(bad).text.starts_with(
      "error: the environment variable TANDOR_SERVER is not valid UTF-8\n"));
}

TEST(EngineCommands, FailAtNeedsConnecting) {
  // The dependent option is accepted once --connecting is present. The stage length is not given,
  // so it keeps its default of 1.2.
  Preview preview = command_of<Preview>({"preview", "--connecting", "--fail-at", "route"});
  EXPECT_EQ(preview.fail_at, FailAt::Route);
  EXPECT_EQ(preview.stage_seconds, 1.2F);
  EXPECT_EQ(rejection({"preview", "--fail-at", "route"}),
            "error: the argument '--fail-at <FAIL_AT>' requires '--connecting'");
  EXPECT_EQ(command_of<Preview>({"preview", "--stage-seconds", "3"}).stage_seconds, 3.0F)
      << "only --fail-at is tied to --connecting";
}

TEST(ValueSyntax, SignedIntegers) {
  // The values are attached with an equals sign because a separate -5 would be read as an option.
  // A plus sign and leading zeros are allowed, and 007 is decimal. The two long numbers are the
  // limits of a signed 64-bit integer.
  const std::vector<std::pair<std::string, int64_t>> accepted = {
      {"--hwnd=-5", -5},
      {"--hwnd=+42", 42},
      {"--hwnd=9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"--hwnd=-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"--hwnd=007", 7},
  };
  for (const auto& [arg, expected] : accepted) {
    EXPECT_EQ(command_of<Record>({"record", arg}).hwnd, expected) << arg;
  }
  // The second and third rows go one past each limit and get different messages, too large and too
  // small. A sign alone, a leading space or an exponent counts as an invalid digit, while an empty
  // value has a message of its own. A lone "+" can be given separately, since only a dash marks an
  // option.
  expect_rejections({
      {{"record", "--hwnd", "0x10"}, "invalid value '0x10' for '--hwnd <HWND>': invalid digit found in string"},
      {{"record", "--hwnd=9223372036854775808"},
       "invalid value '9223372036854775808' for '--hwnd <HWND>': number too large to fit in target type"},
      {{"record", "--hwnd=-9223372036854775809"},
       "invalid value '-9223372036854775809' for '--hwnd <HWND>': number too small to fit in target type"},
      {{"record", "--hwnd="}, "invalid value '' for '--hwnd <HWND>': cannot parse integer from empty string"},
      {{"record", "--hwnd=-"}, "invalid value '-' for '--hwnd <HWND>': invalid digit found in string"},
      {{"record", "--hwnd", "+"}, "invalid value '+' for '--hwnd <HWND>': invalid digit found in string"},
      {{"record", "--hwnd", " 5"}, "invalid value ' 5' for '--hwnd <HWND>': invalid digit found in string"},
      {{"record", "--hwnd", "1e3"}, "invalid value '1e3' for '--hwnd <HWND>': invalid digit found in string"},
  });
}

TEST(ValueSyntax, Unsigned32ReadsSignedThenChecksRange) {
  // "-0" is accepted because the sign is read before the range is checked, and the result is 0.
  const std::vector<std::pair<std::string, uint32_t>> cascades = {
      {"0", 0}, {"4294967295", 4294967295U}, {"+17", 17}, {"-0", 0}};
  for (const auto& [value, expected] : cascades) {
    EXPECT_EQ(command_of<Watch>({"watch", "--code", "C", "--cascade=" + value}).cascade, expected) << value;
  }
  QualityArgs quality = command_of<Record>({"record", "--hwnd", "1", "--bitrate", "0", "--fps", "0"}).quality;
  // Zero is kept as a value that was given, which is not the same as leaving the option out.
  EXPECT_EQ(quality.bitrate, 0U);
  EXPECT_EQ(quality.fps, 0U);
  EXPECT_EQ(command_of<Loopback>({"loopback", "--hwnd", "1", "--bitrate", "+500"}).quality.bitrate, 500U);
  EXPECT_EQ(command_of<Preview>({"preview", "--fps", "144"}).fps, 144U);
  // There are two stages of failure. 4294967296 can be read as a number but lies one above the
  // range, so the message quotes the range. A number of twenty nines does not even fit the wider
  // type used for reading, so it is reported as too large before any range check. A separate -1
  // never gets that far, as it is taken for an option.
  expect_rejections({
      {{"watch", "--code", "C", "--cascade", "4294967296"},
       "invalid value '4294967296' for '--cascade <CASCADE>': 4294967296 is not in the range 0 to 4294967295"},
      {{"watch", "--code", "C", "--cascade=-1"},
       "invalid value '-1' for '--cascade <CASCADE>': -1 is not in the range 0 to 4294967295"},
      {{"watch", "--code", "C", "--cascade", "-1"},
       "a value is required for '--cascade <CASCADE>' but none was supplied"},
      {{"record", "--hwnd", "1", "--bitrate", "4294967296"},
       "invalid value '4294967296' for '--bitrate <BITRATE>': 4294967296 is not in the range 0 to 4294967295"},
      {{"record", "--hwnd", "1", "--fps=-1"},
       "invalid value '-1' for '--fps <FPS>': -1 is not in the range 0 to 4294967295"},
      {{"repair-network", "--requester", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--requester <REQUESTER>': number too large to fit in target type"},
      {{"repair-network", "--requester=-99999999999999999999"},
       "invalid value '-99999999999999999999' for '--requester <REQUESTER>': number too small to fit in target "
       "type"},
      {{"preview", "--fps", "60fps"}, "invalid value '60fps' for '--fps <FPS>': invalid digit found in string"},
  });
}

TEST(ValueSyntax, Unsigned64) {
  // The largest unsigned 64-bit value, which a signed reading could not hold.
  EXPECT_EQ(command_of<Record>({"record", "--hwnd", "1", "--seconds", "18446744073709551615"}).seconds,
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(command_of<Preview>({"preview", "--viewers=+3"}).viewers, 3U);
  EXPECT_EQ(command_of<RepairNetwork>({"repair-network", "--requester-created", "+0"}).requester_created, 0U);
  // These values are read as unsigned from the start, so the minus in -1 is an invalid digit. The
  // 32-bit options call the same text out of range.
  expect_rejections({
      {{"record", "--hwnd", "1", "--seconds", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--seconds <SECONDS>': number too large to fit in target type"},
      {{"preview", "--viewers=-1"}, "invalid value '-1' for '--viewers <VIEWERS>': invalid digit found in string"},
      {{"preview", "--viewers="}, "invalid value '' for '--viewers <VIEWERS>': cannot parse integer from empty string"},
      {{"repair-network", "--requester-created", "1.5"},
       "invalid value '1.5' for '--requester-created <REQUESTER_CREATED>': invalid digit found in string"},
  });
}

TEST(ValueSyntax, FloatsFollowDecimalSyntax) {
  // Any number is taken; what the preview does with one it cannot use is its own business.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A digit is needed on only one side of the point. Values beyond the float range are not errors:
  // 1e-50 is too small and becomes 0, and 1e39 lies above the largest float, about 3.4e38, and
  // becomes infinity. Exponents may carry a sign, so +1.5E+1 is 15.
  const std::vector<std::pair<std::string, float>> stage_seconds = {
      {"2e0", 2.0F},  {"600", 600.0F}, {"0", 0.0F},     {"1.", 1.0F},       {".5", 0.5F},     {"+1.5E+1", 15.0F},
      {"5e-1", 0.5F}, {"1e-50", 0.0F}, {"00012.50", 12.5F}, {"-1", -1.0F}, {"600.001", 600.001F}, {"1e39", kInf},
      {"inf", kInf},  {"-Infinity", -kInf},
  };
  for (const auto& [value, expected] : stage_seconds) {
    // The equals sign is needed for the negative entries, which would otherwise look like options.
    EXPECT_EQ(command_of<Preview>({"preview", "--stage-seconds=" + value}).stage_seconds, expected) << value;
  }
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(command_of<Preview>({"preview", "--stage-seconds=nan"}).stage_seconds));
  // None of these starts with a dash, so they can be given as separate arguments. 1e400 is too
  // large even for a double and still ends up as infinity.
  const std::vector<std::pair<std::string, float>> overlay_scales = {
      {"0.25", 0.25F}, {"8", 8.0F}, {"1.5", 1.5F}, {"0", 0.0F}, {"0.24", 0.24F}, {"8.01", 8.01F}, {"INF", kInf}, {"1e400", kInf}};
  for (const auto& [value, expected] : overlay_scales) {
    EXPECT_EQ(command_of<Preview>({"preview", "--overlay-scale", value}).overlay_scale, expected) << value;
  }

  // Builds one table row from the value, which appears both in the argument and in the message, so
  // the two cannot drift apart.
  auto stage = [](const std::string& value, const std::string& reason) {
    return std::pair{std::vector<std::string>{"preview", "--stage-seconds=" + value},
                     "invalid value '" + value + "' for '--stage-seconds <STAGE_SECONDS>': " + reason};
  };
  // The whole text has to be a number. "1e" and "1e+" lack the exponent's digits, "1.2.3" has
  // something left over, and "infinite" begins like "inf" but is neither of the accepted words.
  // Hexadecimal floats and a decimal comma are refused too.
  expect_rejections({
      stage("1,5", "invalid float literal"),
      stage(" 1", "invalid float literal"),
      stage(".", "invalid float literal"),
      stage("1e", "invalid float literal"),
      stage("1e+", "invalid float literal"),
      stage("e5", "invalid float literal"),
      stage("1.2.3", "invalid float literal"),
      stage("0x1p3", "invalid float literal"),
      stage("infinite", "invalid float literal"),
      stage("", "cannot parse float from empty string"),
  });
}

TEST(ValueSyntax, EnumerationsMatchValueNamesExactly) {
  // Case matters and a shortened name is not completed, so "Soft" and "sof" both fail. The message
  // lists the accepted names in the order the help shows them.
  expect_rejections({
      {{"watch", "--code", "C", "--profile", "Friend"},
       "invalid value 'Friend' for '--profile <PROFILE>': possible values: friend, monitor"},
      {{"preview", "--vignette", "Soft"},
       "invalid value 'Soft' for '--vignette <VIGNETTE>': possible values: soft, deep, off"},
      {{"preview", "--connecting", "--fail-at", "ROUTE"},
       "invalid value 'ROUTE' for '--fail-at <FAIL_AT>': possible values: joining, exchanging, route, securing, "
       "media"},
      {{"preview", "--vignette", "sof"}, "invalid value 'sof' for '--vignette <VIGNETTE>': possible values: soft, deep, off"},
  });
  EXPECT_EQ(command_of<Preview>({"preview", "--vignette", "off"}).vignette, Vignette::Off);
  // Takes each stage to its name and back through the parser, so a name that the parser does not
  // know, or that leads to another stage, is caught.
  for (FailAt stage : kFailAts) {
    Preview preview =
        command_of<Preview>({"preview", "--connecting", "--fail-at", std::string(value_name(stage))});
    EXPECT_EQ(preview.fail_at, stage) << value_name(stage);
  }
}

TEST(Enumerations, NamesAndDisplayNames) {
  // Display names are capitalised, while the names typed on the command line are lower case and
  // are a separate set.
  const std::vector<std::pair<FailAt, std::string>> display = {{FailAt::Joining, "Joining"},
                                                               {FailAt::Exchanging, "Exchanging"},
                                                               {FailAt::Route, "Route"},
                                                               {FailAt::Securing, "Securing"},
                                                               {FailAt::Media, "Media"}};
  for (const auto& [stage, name] : display) EXPECT_EQ(display_name(stage), name);
  EXPECT_EQ(help_text(Vignette::Deep), "The same shape, darker, for very bright content");
}

TEST(FallbackTexts, ReadersReportWhatIsMissing) {
  // An empty set of matches lacks even the values that the parser fills in from defaults, so it
  // reaches the readers' own messages.
  ArgMatches empty;
  // Turns a success into the text "no error", so an unexpected one shows up as a mismatch and
  // error() is never called on it.
  auto message = [](const auto& result) { return result ? std::string("no error") : result.error().message(); };
  // An empty name means that no subcommand was given. The next case has a name, but with a capital
  // letter, and is reported as unknown.
  EXPECT_EQ(message(read_engine_command("", empty)), "a subcommand is required but one was not provided");
  EXPECT_EQ(message(read_engine_command("Record", empty)), "the subcommand 'Record' wasn't recognized");
  // Nothing is present, yet only one argument is named: reading stops at the first one missing,
  // here size.
  EXPECT_EQ(message(read_engine_command("preview", empty)),
            "the following required argument was not provided: size");
  EXPECT_EQ(message(read_quality_args(empty)), "the following required argument was not provided: no_audio");
  // With no_audio present the reader gets one step further and stops at codec, which shows the
  // order in which it reads.
  ArgMatches no_codec;
  no_codec.add("no_audio", false);
  EXPECT_EQ(message(read_quality_args(no_codec)), "the following required argument was not provided: codec");
  // Fills in the required preview values except stage_seconds. The image, the overlay scale and
  // the fail stage are absent as well, but they are optional and are not the ones named.
  ArgMatches stage_missing;
  for (const char* id : {"size", "window", "pattern"}) stage_missing.add(id, std::string("x"));
  // The values are given explicit types that match the record's fields: fps is a 32-bit number and
  // viewers, further down, a 64-bit one.
  stage_missing.add("fps", uint32_t{60});
  for (const char* id : {"pin", "connecting"}) stage_missing.add(id, false);
  stage_missing.add("vignette", EnumMember{0});
  stage_missing.add("viewers", uint64_t{5});
  EXPECT_EQ(message(read_engine_command("preview", stage_missing)),
            "the following required argument was not provided: stage_seconds");
}

}  // namespace
}  // namespace tandor::engine
