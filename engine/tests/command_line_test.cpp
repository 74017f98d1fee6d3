// The grammar as a user sees it: help texts and where they go, usage errors, hidden entries.

#include "engine/src/main/option_specs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/src/main/argv_matcher.hpp"
#include "engine/src/main/cli_help.hpp"

namespace tandor::engine {
namespace {

// Runs whole command lines through the parser and compares the text a user would see. The
// environment is replaced by a lookup that answers for TANDOR_SERVER alone, with nullopt standing
// for an unset variable, so the real environment cannot change a result. The parse outcome holds
// either help or a usage error in these tests, and two helpers unpack the one expected and record
// a test failure when the other kind came back. Help texts are compared in full or by telling
// fragments, errors mostly by their first line.
EnvLookup server_env(std::optional<std::string> value) {
  return [value](std::string_view name) { return name == "TANDOR_SERVER" ? value : std::nullopt; };
}

// Puts a full program path in front, so callers list only what follows the program name. The usage
// lines then show plain "tandor", because only the last part of the path is printed.
ParseOutcome parse(std::vector<std::string> args, std::optional<std::string> server = std::nullopt) {
  args.insert(args.begin(), "/opt/tandor/bin/tandor");
  return parse_cli_args(args, server_env(std::move(server)));
}

// The ASSERT macros return without a value and cannot be used in a function that returns a string.
// A wrong outcome is therefore recorded with ADD_FAILURE, and the empty text lets the caller go on
// to its own comparison.
std::string help_of(const std::vector<std::string>& args, std::optional<std::string> server = std::nullopt) {
  ParseOutcome outcome = parse(args, std::move(server));
  const auto* help = std::get_if<HelpOutput>(&outcome);
  if (help == nullptr) {
    ADD_FAILURE() << "no help for " << testing::PrintToString(args);
    return {};
  }
  return help->text;
}

// The counterpart of help_of for rejected command lines, always with TANDOR_SERVER unset.
std::string error_of(const std::vector<std::string>& args) {
  ParseOutcome outcome = parse(args);
  const auto* usage = std::get_if<UsageError>(&outcome);
  if (usage == nullptr) {
    ADD_FAILURE() << "no usage error for " << testing::PrintToString(args);
    return {};
  }
  return usage->text;
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Descriptions line up two spaces after the longest visible name, characterize-bitrate with its 20
// characters. A longer visible subcommand would shift every row. The hidden
// characterize-bitrate-worker is accepted by the parser but must not appear here.
constexpr const char* kTopLevelHelp =
    "Low-overhead window streaming for friends\n"
    "\n"
    "Usage: tandor <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  list                  List windows that can be captured\n"
    "  record                Record a window to a file. Diagnostic for the capture path\n"
    "  loopback              Send a window over WebRTC and receive it back in the same process. Diagnostic for "
    "the transport path, with no signalling involved\n"
    "  characterize-bitrate  Characterize H.265 bitrate changes while the encoder is PLAYING\n"
    "  serve                 Run the signalling relay. Carries handshakes only, never video\n"
    "  host                  Share a window. Prints a code for viewers to join with\n"
    "  login                 Sign in with Discord, so viewers and hosts see names instead of ids\n"
    "  logout                Forget the stored Discord session\n"
    "  watch                 Watch a shared window by code\n"
    "  troubleshoot          Run local troubleshooting checks without joining a room\n"
    "  repair-network        Repair a detected local Windows firewall block for Tandor\n"
    "  preview               Open the viewer window with a synthetic stream. Design harness\n"
    "  help                  Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The long option, the short option and the subcommand have to give the same text.
TEST(EngineHelp, TopLevelHelpListsVisibleSubcommandsInOrder) {
  EXPECT_EQ(help_of({"--help"}), kTopLevelHelp);
  EXPECT_EQ(help_of({"-h"}), kTopLevelHelp);
  EXPECT_EQ(help_of({"help"}), kTopLevelHelp);
}

// The text equals the requested help, but it arrives as a usage error, so a caller can tell a bare
// call from a request for help.
TEST(EngineHelp, NoArgumentsShowsTopLevelHelpAsUsageError) {
  ParseOutcome outcome = parse({});
  ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
  EXPECT_EQ(std::get<UsageError>(outcome).text, kTopLevelHelp);
}

TEST(EngineHelp, SubcommandHelpShowsOptionsInOrderWithMarkers) {
  // Options without a short form are indented by six spaces so that their names line up with the
  // one after "-h, ". A required option stands in the usage line and has no marker; a default is
  // appended after the description. An option with neither, such as --hwnd, ends right after its
  // value name.
  const std::string expected =
      "Record a window to a file. Diagnostic for the capture path\n"
      "\n"
      "Usage: tandor record [OPTIONS] --hwnd <HWND>\n"
      "\n"
      "Options:\n"
      "      --hwnd <HWND>\n"
      "      --out <OUT>          [default: tandor-capture.mkv]\n"
      "      --no-audio           Disable audio capture\n"
      "      --codec <CODEC>      [default: h265]\n"
      "      --bitrate <BITRATE>  Override the resolution/FPS-derived video bitrate, in kilobits per second\n"
      "      --fps <FPS>          Frames per second, capped at 120. Defaults to the captured window's display "
      "refresh, capped the same way\n"
      "      --scale <SCALE>      Downscale on the GPU, e.g. 1920x1080\n"
      "      --seconds <SECONDS>  [default: 10]\n"
      "  -h, --help               Print help\n";
  // Asking through the option and through the help subcommand gives one text, and the required
  // --hwnd may be absent in both.
  EXPECT_EQ(help_of({"record", "--help"}), expected);
  EXPECT_EQ(help_of({"help", "record"}), expected);
  // Help given before a faulty value wins; a faulty value before help is reported.
  EXPECT_EQ(help_of({"record", "-h", "--hwnd", "0x10"}), expected);
  EXPECT_EQ(first_line(error_of({"record", "--hwnd", "0x10", "--help"})),
            "error: invalid value '0x10' for '--hwnd <HWND>': invalid digit found in string");
}

TEST(EngineHelp, PreviewHelpShowsLongDescriptionAndHidesOverlayScale) {
  const std::string help = help_of({"help", "preview"});
  EXPECT_EQ(help, help_of({"preview", "--help"}));
  // The long form puts a full stop after the summary and adds a paragraph before the usage line.
  // The top-level list shows the same summary without that stop.
  EXPECT_TRUE(help.starts_with(
      "Open the viewer window with a synthetic stream. Design harness.\n\nSame window, same overlay, same sink as "
      "`watch`, but with no capture, no encode and no network - so the controls can be iterated on in seconds "
      "rather than by waiting out a full loopback.\n\nUsage: tandor preview [OPTIONS]\n"))
      << help;
  // A hidden option must leave neither its name nor its description behind, so both are searched
  // for.
  EXPECT_EQ(help.find("--overlay-scale"), std::string::npos);
  EXPECT_EQ(help.find("display scaling"), std::string::npos);
  // Values that have descriptions of their own are listed one to a line. Values without them, such
  // as the stages below, are joined in a single bracket.
  EXPECT_NE(help.find("  - soft: Soft neutral shade from every edge, deepest top and bottom\n"), std::string::npos);
  EXPECT_NE(help.find("  - deep: The same shape, darker, for very bright content\n"), std::string::npos);
  EXPECT_NE(help.find("  - off: No edge shade; the controls rely on their own backdrops\n"), std::string::npos);
  EXPECT_NE(help.find("[possible values: joining, exchanging, route, securing, media]"), std::string::npos);
  EXPECT_NE(help.find("[default: 1.2]"), std::string::npos);
}

TEST(EngineHelp, HiddenEntriesStayOutOfHelp) {
  // The usage line has no [OPTIONS] here, although this subcommand does accept options: all of
  // them are hidden, and only help is left to show.
  EXPECT_EQ(help_of({"repair-network", "--help"}),
            "Repair a detected local Windows firewall block for Tandor\n"
            "\n"
            "Usage: tandor repair-network\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  // A hidden subcommand still has help when it is named directly. It has no description, so the
  // text starts at the usage line.
  EXPECT_EQ(help_of({"help", "characterize-bitrate-worker"}),
            "Usage: tandor characterize-bitrate-worker --encoder <ENCODER>\n"
            "\n"
            "Options:\n"
            "      --encoder <ENCODER>\n"
            "  -h, --help               Print help\n");
}

TEST(EngineHelp, WatchHelpMarksEnvironmentAndPossibleValues) {
  // Passing no server value means the variable is unset, which the help shows as an empty text
  // after the equals sign.
  const std::string unset = help_of({"watch", "--help"});
  EXPECT_NE(unset.find("Usage: tandor watch [OPTIONS] --code <CODE>\n"), std::string::npos);
  EXPECT_NE(unset.find("      --server <SERVER>    [default: ws://127.0.0.1:9000/ws] [env: TANDOR_SERVER=]\n"),
            std::string::npos)
      << unset;
  // Markers follow the description in a fixed order, the default before the possible values.
  EXPECT_NE(unset.find("      --profile <PROFILE>  Playback behavior for an ordinary viewer or the local live "
                       "monitor [default: friend] [possible values: friend, monitor]\n"),
            std::string::npos)
      << unset;
  // A variable that is set shows its current value inside the marker.
  EXPECT_NE(help_of({"watch", "--help"}, "ws://relay:1/ws").find("[env: TANDOR_SERVER=ws://relay:1/ws]"),
            std::string::npos);
}

TEST(EngineHelp, HelpSubcommandDescribesItself) {
  const std::string help = help_of({"help", "help"});
  EXPECT_TRUE(help.starts_with("Print this message or the help of the given subcommand(s)\n\nUsage: tandor help "
                               "[COMMAND]\n"))
      << help;
  // The help subcommand can be asked about itself in either way, with the same result.
  EXPECT_EQ(help_of({"help", "--help"}), help);
}

TEST(EngineHelp, UsageLineUsesTheProgramsFileName) {
  // Calls the parser directly because the parse helper always supplies the same program path. Of
  // this path only tandor-dev may reach the usage line.
  ParseOutcome outcome = parse_cli_args({"/usr/local/bin/tandor-dev", "watch", "--help"}, server_env(std::nullopt));
  ASSERT_TRUE(std::holds_alternative<HelpOutput>(outcome));
  EXPECT_NE(std::get<HelpOutput>(outcome).text.find("Usage: tandor-dev watch [OPTIONS] --code <CODE>\n"),
            std::string::npos);
}

TEST(EngineUsageErrors, MessageNamesTheProblemThenUsage) {
  // A fault inside a subcommand shows that subcommand's usage line. The next case fails before any
  // subcommand is chosen and so gets the top-level one.
  EXPECT_EQ(error_of({"host", "--hwnd", "0x10"}),
            "error: invalid value '0x10' for '--hwnd <HWND>': invalid digit found in string\n"
            "\n"
            "Usage: tandor host [OPTIONS] --hwnd <HWND>\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(error_of({"--version"}),
            "error: unexpected argument '--version' found\n"
            "\n"
            "Usage: tandor <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(EngineUsageErrors, GrammarViolationsAreRejected) {
  // Each row breaks one rule. Names are matched whole, so --js does not stand for --json. A word
  // that starts with a dash is not taken as a separate value: in "--hwnd -5" the value counts as
  // missing, and so does the one for --code when --server follows it. A bare "--" is not accepted
  // as a separator either.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-V"}, "error: unexpected argument '-V' found"},
      {{"record", "--version"}, "error: unexpected argument '--version' found"},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"help", "frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"help", "record", "watch"}, "error: unexpected argument 'watch' found"},
      {{"list", "--json", "--json"}, "error: the argument '--json' cannot be used multiple times"},
      {{"list", "--json=true"}, "error: unexpected value 'true' for '--json' found; a flag takes no value"},
      {{"list", "windows"}, "error: unexpected argument 'windows' found"},
      {{"list", "--"}, "error: unexpected argument '--' found"},
      {{"list", "--js"}, "error: unexpected argument '--js' found"},
      {{"host", "--hwnd", "1", "--hwnd", "2"}, "error: the argument '--hwnd <HWND>' cannot be used multiple times"},
      {{"record", "--hwnd", "-5"}, "error: a value is required for '--hwnd <HWND>' but none was supplied"},
      {{"record", "--hwnd"}, "error: a value is required for '--hwnd <HWND>' but none was supplied"},
      {{"watch", "--code", "--server", "ws://x"},
       "error: a value is required for '--code <CODE>' but none was supplied"},
      {{"record"}, "error: the following required arguments were not provided:"},
      {{"characterize-bitrate-worker"}, "error: the following required arguments were not provided:"},
      {{"preview", "--fail-at", "route"}, "error: the argument '--fail-at <FAIL_AT>' requires '--connecting'"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(first_line(error_of(args)), expected) << testing::PrintToString(args);
  }
}

TEST(EngineUsageErrors, MissingRequiredOptionIsNamed) {
  // The first line is only a heading; the missing option follows on an indented line of its own,
  // before the usage.
  EXPECT_TRUE(error_of({"record", "--out", "a.mkv"})
                  .starts_with("error: the following required arguments were not provided:\n  --hwnd <HWND>\n\n"
                               "Usage: tandor record [OPTIONS] --hwnd <HWND>\n"));
}

TEST(EngineUsageErrors, SeparateNegativeValueSuggestsTheAttachedForm) {
  // The parser reads -1 as another option, so --cascade has no value. The message offers the form
  // with an equals sign, which can carry a leading dash.
  EXPECT_NE(error_of({"watch", "--code", "A", "--cascade", "-1"}).find("use '--cascade=-1'"), std::string::npos);
}

TEST(EngineUsageErrors, ArgumentsMustBeUtf8) {
  // Positions count from the program name as 0: record is 1, --hwnd is 2, its value 3, --out 4 and
  // the faulty value 5. The dot ends the hex escape, as it is not a hex digit.
  EXPECT_EQ(first_line(error_of({"record", "--hwnd", "1", "--out", "a\xff.mkv"})),
            "error: argument 5 is not valid UTF-8");
  // Attached with an equals sign, option and value are one argument, so the position is 4. The
  // bytes are an overlong form of a slash, which UTF-8 forbids.
  EXPECT_EQ(first_line(error_of({"record", "--hwnd", "1", "--out=\xc0\xaf"})), "error: argument 4 is not valid UTF-8");
  // These three bytes would encode a surrogate code point. They have the shape of a valid sequence
  // but are not allowed in UTF-8.
  EXPECT_EQ(first_line(error_of({"\xed\xa0\x80"})), "error: argument 1 is not valid UTF-8");
}

TEST(EngineUsageErrors, EchoedArgumentsCannotBreakLines) {
  // The line break in the argument is shown as a space. If it were printed as it is, first_line
  // would stop after "--evil", and the rest would look like a second error message.
  EXPECT_EQ(first_line(error_of({"list", "--evil\nerror: forged"})), "error: unexpected argument '--evil error: forged' found");
}

}  // namespace
}  // namespace tandor::engine
