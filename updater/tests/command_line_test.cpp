/*
 * Checks which command lines the updater accepts and which error it gives for the others. Most
 * cases start from a valid argument vector with one value replaced, so that a failure can be
 * traced to that value. The expected texts also fix the order of the checks: pairs from left to
 * right, missing options, paths and parent, and the digest last.
 */
#include <gtest/gtest.h>

#include "updater/src/main/updater_command_line.hpp"

namespace tandor::updater {
namespace {

// Mixed case on purpose: 64 digits with both "abcdef" and "ABCDEF", so that accepting either case
// and raising it to upper case are both tested.
const std::string kDigest = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
const std::string kUpperDigest = "0123456789ABCDEFABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// The reader skips index 0, so without a program name in front each option would be taken for a
// value.
std::vector<std::string> with_program(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/tmp/tandor-updates/x/tandor-updater");
  return arguments;
}

// Builds a full valid command line with the value of one option replaced. The order is fixed: with
// the program name at index 0, the digest lands at index 4, which a later test relies on. An
// `option` that matches no name leaves the defaults as they are.
std::vector<std::string> valid_except(const std::string& option, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"--installer", "/home/u/.local/state/tandor/updates/setup"},
      {"--sha256", kDigest},
      {"--parent", "4242"},
      {"--install-dir", "/opt/tandor"},
  };
  std::vector<std::string> arguments;
  for (auto& [name, default_value] : pairs) {
    arguments.push_back(name);
    arguments.push_back(name == option ? value : default_value);
  }
  return with_program(arguments);
}

// Reduces a result to one string for the case tables: "ok" for success, otherwise the error with
// its causes joined by ": ".
std::string error_of(const std::vector<std::string>& arguments) {
  auto read = read_updater_command_line(arguments);
  return read ? "ok" : read.error().full();
}

// Reverses the usual order and adds a plus sign to the parent and a blank to the installer path,
// neither of which may matter.
TEST(UpdaterCommandLine, ReadsThePairsInAnyOrder) {
  auto read = read_updater_command_line(with_program(
      {"--install-dir", "/opt/tandor", "--parent", "+4242", "--sha256", kDigest, "--installer", "/tmp/a b/setup"}));
  ASSERT_TRUE(read.has_value()) << read.error().full();
  EXPECT_EQ(read->installer_path, "/tmp/a b/setup");
  EXPECT_EQ(read->expected_digest, kUpperDigest);
  EXPECT_EQ(read->parent_pid, 4242u);
  EXPECT_EQ(read->install_dir, "/opt/tandor");
}

TEST(UpdaterCommandLine, PathsKeepTheirBytesWhileNamesAreReadAsText) {
  // The bytes FF and FE cannot occur in UTF-8, so any conversion of the path to text would change
  // them and fail the comparison.
  auto read = read_updater_command_line(valid_except("--installer", "/tmp/\xFF\xFEsetup"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->installer_path.native(), "/tmp/\xFF\xFEsetup");
  // In a name the same kind of byte becomes U+FFFD, and the error shows the replaced form.
  EXPECT_EQ(error_of(with_program({"--inst\xFF", "x"})), "unknown argument --inst\uFFFD");
}

// Pairing goes by position alone. With "--installer --sha256 DIGEST" the first two form a pair and
// the digest is left without a value; adding "--parent" gives the digest that as its value, so it
// is now an unknown name. In the duplicate "--parent" case the second value "x" is invalid too,
// which shows that the duplicate is found first.
TEST(UpdaterCommandLine, PairErrorsNameTheFirstBadPair) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, "missing --installer"},
      // A value is taken whatever it looks like, so the digest becomes a name.
      {{"--installer", "--sha256", kDigest}, "missing value for " + kDigest},
      {{"--installer", "--sha256", kDigest, "--parent"}, "unknown argument " + kDigest},
      {{"--installer", "/a", "--bogus"}, "missing value for --bogus"},
      {{"--Installer", "/a"}, "unknown argument --Installer"},
      {{"--installer=/a", "--sha256"}, "unknown argument --installer=/a"},
      {{"--sha256", kDigest, "--sha256", kDigest}, "duplicate argument --sha256"},
      {{"--parent", "1", "--parent", "x"}, "duplicate argument --parent"},
      // A bad process id is found before an unknown name after it and before missing options.
      {{"--parent", "x", "--bogus", "y"}, "invalid parent PID: invalid digit found in string"},
      {{"--parent", ""}, "invalid parent PID: cannot parse integer from empty string"},
      {{"--installer", "/a"}, "missing --sha256"},
      {{"--installer", "/a", "--sha256", kDigest}, "missing --parent"},
      {{"--installer", "/a", "--sha256", kDigest, "--parent", "7"}, "missing --install-dir"},
      {{"--install-dir", "/b", "--parent", "7", "--sha256", kDigest}, "missing --installer"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The joined arguments label a failing case, since the cases have no names.
    for (const auto& a : c.arguments) shown += a + " ";
    EXPECT_EQ(error_of(with_program(c.arguments)), c.error) << shown;
  }
}

// Both forms of zero pass the parser and fail later in the shared path and parent check, hence
// their different text. The value with 21 characters shows that the number counts and not its
// length. 4294967295 and 4294967296 lie on either side of the 32-bit limit.
TEST(UpdaterCommandLine, ParentIdIsAnUnsigned32BitDecimal) {
  struct Case {
    std::string value;
    std::string error;  // "ok" when it reads
  } cases[] = {
      {"+4242", "ok"},
      {"4294967295", "ok"},
      {"000000000000000000042", "ok"},
      {"0", "update paths must be absolute and parent PID must be nonzero"},
      {"+0", "update paths must be absolute and parent PID must be nonzero"},
      {"", "invalid parent PID: cannot parse integer from empty string"},
      {"+", "invalid parent PID: invalid digit found in string"},
      {"-1", "invalid parent PID: invalid digit found in string"},
      {"-0", "invalid parent PID: invalid digit found in string"},
      {"++1", "invalid parent PID: invalid digit found in string"},
      {" 42", "invalid parent PID: invalid digit found in string"},
      {"42a", "invalid parent PID: invalid digit found in string"},
      {"0x10", "invalid parent PID: invalid digit found in string"},
      {"\xD9\xA4", "invalid parent PID: invalid digit found in string"},  // ARABIC-INDIC DIGIT FOUR
      {"4294967296", "invalid parent PID: number too large to fit in target type"},
      {"99999999999999999999999", "invalid parent PID: number too large to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(valid_except("--parent", c.value)), c.error) << c.value;
  // Being accepted is not enough for the largest id: it must also arrive unchanged.
  auto read = read_updater_command_line(valid_except("--parent", "4294967295"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->parent_pid, 4294967295u);
}

// Only the first character of a path is judged, so "//opt/tandor" passes, while a drive letter
// path and an unexpanded "~" are relative here.
TEST(UpdaterCommandLine, PathsMustBeAbsoluteBeforeTheDigestIsLookedAt) {
  const std::string kPaths = "update paths must be absolute and parent PID must be nonzero";
  struct Case {
    std::string option;
    std::string value;
    std::string error;
  } cases[] = {
      {"--installer", "setup", kPaths},
      {"--installer", "./setup", kPaths},
      {"--installer", "", kPaths},
      {"--installer", "C:\\Users\\u\\setup.exe", kPaths},
      {"--install-dir", "opt/tandor", kPaths},
      {"--install-dir", "~/tandor", kPaths},
      {"--install-dir", "//opt/tandor", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(valid_except(c.option, c.value)), c.error) << c.value;

  auto both_wrong = valid_except("--installer", "setup");
  // Index 4 holds the digest, so two values are now wrong and the path error must win.
  both_wrong[4] = "not a digest";
  EXPECT_EQ(error_of(both_wrong), kPaths);
}

// Most of the wrong digests are exactly 64 bytes long, so they pass the length test and must be
// stopped by the digit test. The lengths 63, 65 and 0 test the length itself.
TEST(UpdaterCommandLine, DigestIsSixtyFourAsciiHexDigits) {
  // 62 digits leave room for two bytes that can be wrong without changing the total length.
  std::string digest_62 = kDigest.substr(0, 62);
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {kDigest, true},
      {std::string(64, 'f'), true},
      {kDigest.substr(0, 63), false},
      {kDigest + "0", false},
      {"0x" + digest_62, false},
      {digest_62 + "\xC3\xA9", false},  // 64 bytes, but "é" is no digit
      {digest_62 + "g0", false},
      {digest_62 + " 0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(valid_except("--sha256", c.value)), c.valid ? "ok" : "invalid installer SHA-256") << c.value;
  }
}

}  // namespace
}  // namespace tandor::updater
