/*
 * Checks the record of a failed update: where the text is cut, how causes are written into it,
 * which folder it goes to and that a failed write stays silent. The tests that write point the
 * environment at temporary folders first, because the folder is looked up anew on each write.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "updater/src/main/failure_text.hpp"
#include "updater/src/main/update_error_record.hpp"

namespace tandor::updater {
namespace {

// Reads without newline conversion. A file that cannot be opened gives an empty string, so a
// missing record shows up as a failed comparison.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cases put characters of one, two and three bytes across the limit of 2000, where byte
// positions count from 0.
TEST(UpdateErrorRecord, CutFallsOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    std::size_t kept;
  } cases[] = {
      {std::string(2000, 'a'), 2000},
      {std::string(2001, 'a'), 2000},
      {std::string(1999, 'a') + e_acute, 1999},          // "é" spans bytes 1999 and 2000
      {std::string(1998, 'a') + e_acute + "b", 2000},    // byte 2000 begins a character
      {std::string(1998, 'a') + euro, 1998},             // the euro sign spans 1998 to 2000
      {std::string(1999, 'a') + euro, 1999},
      {"", 0},
  };
  // For 1998 letters and a euro sign, the cut starts at 2000, finds continuation bytes there and
  // at 1999, and stops at 1998, where the character begins. A text of exactly 2000 bytes is kept
  // whole.
  for (const auto& c : cases) {
    auto cut = cut_at_character_boundary(c.text, kUpdateErrorLimit);
    EXPECT_EQ(cut.size(), c.kept) << c.text.size();
    EXPECT_EQ(cut, std::string_view(c.text).substr(0, c.kept));
  }
}

TEST(UpdateErrorRecord, SystemCausesCarryTheirCode) {
  EXPECT_EQ(failure_with_cause("could not open /x", ENOENT).full(), "could not open /x: No such file or directory (2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (13)");
  // The literal is split because "\xFFa" would read the "a" as a further hexadecimal digit.
  EXPECT_EQ(path_text("/tmp/\xFF" "a"), "/tmp/\uFFFD" "a");
}

TEST(UpdateErrorRecord, EachFailureReplacesTheRecord) {
  testing::TempFolder local;
  testing::ScopedEnv env;
  // The test does not make the "tandor" folder below this one; the first write has to.
  env.set("LOCALAPPDATA", local.path().c_str());
  auto record = local.path() / "tandor" / "update-error.txt";

  write_update_error(Error("Tandor installer exited with code 2"));
  EXPECT_EQ(read_bytes(record), "Tandor installer exited with code 2");
  write_update_error(Error("could not reopen /opt/t/tandor-tray").caused_by(Error("No such file or directory (2)")));
  EXPECT_EQ(read_bytes(record), "could not reopen /opt/t/tandor-tray: No such file or directory (2)");

  // The message is 2116 bytes of ASCII, so each byte is a character and the cut falls at exactly
  // 2000.
  std::string long_path = "/" + std::string(2100, 'd');
  write_update_error(Error("could not open " + long_path));
  EXPECT_EQ(read_bytes(record), ("could not open " + long_path).substr(0, 2000));
}

TEST(UpdateErrorRecord, FollowsTheLocalFolderRulesAndFailsQuietly) {
  testing::TempFolder home;
  testing::ScopedEnv env;
  // With both of these unset, the folder is derived from HOME.
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_STATE_HOME", nullptr);
  env.set("HOME", home.path().c_str());
  write_update_error(Error("installer checksum mismatch"));
  EXPECT_EQ(read_bytes(home.path() / ".local/state/tandor/update-error.txt"), "installer checksum mismatch");

  // A folder that cannot be made is ignored.
  auto blocker = home.path() / "file";
  std::ofstream(blocker) << "x";
  // The variable now names a regular file, so no folder can be made below it. The write must
  // return normally and leave that file's content alone.
  env.set("LOCALAPPDATA", blocker.c_str());
  write_update_error(Error("installer checksum mismatch"));
  EXPECT_EQ(read_bytes(blocker), "x");
}

}  // namespace
}  // namespace tandor::updater
