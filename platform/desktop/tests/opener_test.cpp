// Opening folders and addresses through a stand-in opener that records what it was given, so the
// argument vector and the standard streams are seen exactly as a real xdg-open would see them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop/open_folder.hpp"
#include "platform/desktop/open_url.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using tandor::testing::TempFolder;
namespace fs = std::filesystem;

// GoogleTest builds the fixture anew for each test, so the script and its record start out absent
// and one test cannot read another's record.
class OpenerTest : public ::testing::Test {
 protected:
  // An opener that writes its argument count, each argument on a line, and where its standard
  // streams lead, then exits with `status`.
  std::string make_opener(int status) {
    fs::path script = folder_.path() / "opener";
    // The streams are read before the record is opened; $$ is the script's own shell.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                          << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$streams\"; } > '"
                          << record().string() << "'\nexit " << status << "\n";
    // The script needs the execute bit to be started. Its stream was a temporary, closed at the
    // end of the statement above, so the file is complete by now.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path record() const { return folder_.path() / "record"; }
  // Empty when the opener never ran. Tests read it after a successful open, which relies on the
  // short script ending within the default two-second wait.
  std::string recorded() const {
    std::ifstream in(record());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempFolder folder_;
};

TEST(BrowserSafeUrl, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://discord.example/oauth2/authorize?state=x", true},
      {"https://discord.example/authorize#fragment", true},
      {"http://127.0.0.1:9000/auth/start", true},
      {"http://127.9.9.9/", true},
      {"http://[::1]:9000/x#top", true},
      {"http://LocalHost:8080/", true},
      {"http://relay.example/", false},
      {"http://10.77.0.2/", false},
      {"http://localhost.example/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/", false},
      {"https:///no-host", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tandor::platform::is_browser_safe_url(c.url), c.safe) << c.url;
}

TEST_F(OpenerTest, FolderGoesAsOneAbsoluteArgumentWithStreamsOnDevNull) {
  // A shell would split this name at the space and the semicolon and run the substitution; passed
  // directly, it stays one argument.
  fs::path target = folder_.path() / "my files; $(touch pwned)";
  fs::create_directory(target);
  ASSERT_TRUE(tandor::platform::open_folder(target, make_opener(0)).has_value());
  // The leading 1 is the argument count, then come the argument and the targets of the three
  // standard streams.
  EXPECT_EQ(recorded(), "1\n" + target.string() + "\n/dev/null\n/dev/null\n/dev/null\n");
  // A shell started from here would have left the file in the current folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(OpenerTest, RelativeFolderIsMadeAbsoluteSoItNeverReadsAsAnOption) {
  // The name looks like an option. Seen from inside the temporary folder, "-n" must reach the
  // opener as the full path, which starts with a slash.
  fs::path target = folder_.path() / "-n";
  fs::create_directory(target);
  fs::path previous = fs::current_path();
  fs::current_path(folder_.path());
  auto opened = tandor::platform::open_folder("-n", make_opener(0));
  // The current folder belongs to the whole process, so it is put back before an assertion can
  // leave the test early.
  fs::current_path(previous);
  ASSERT_TRUE(opened.has_value()) << opened.error().full();
  EXPECT_EQ(recorded(), "1\n" + target.string() + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenerTest, MissingFolderIsRefusedWithoutStartingTheOpener) {
  auto opened = tandor::platform::open_folder(folder_.path() / "absent", make_opener(0));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), (folder_.path() / "absent").string() + " is not a folder");
  // The working opener would have written a record, so its absence shows that it was never
  // started.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OpenerTest, AddressIsPassedVerbatim) {
  // The & and $(id) would mean something to a shell; the record must show them untouched.
  const std::string url = "https://example.test/a?b=1&c=$(id)";
  ASSERT_TRUE(tandor::platform::open_in_browser(url, make_opener(0)).has_value());
  EXPECT_EQ(recorded(), "1\n" + url + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenerTest, OpenerRunsInASessionOfItsOwn) {
  // The browser an opener starts must outlive the kill of the group of whoever asked for it.
  fs::path script = folder_.path() / "opener";
  // The fields of /proc/<pid>/stat are split at spaces: the script's name, "opener", has none, so
  // the fifth and sixth words are the process group and the session.
  std::ofstream(script) << "#!/bin/sh\nread -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
                        << "echo \"$$ $pgrp $sid\" > '" << record().string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(tandor::platform::open_in_browser("https://example.test/", script.string()).has_value());
  std::istringstream ids(recorded());
  long pid = 0, group = 0, session = 0;
  ids >> pid >> group >> session;
  // Stays 0 when nothing was recorded. A process that leads its own session has its pid as both
  // group and session id, hence the two equalities below.
  EXPECT_NE(pid, 0);
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
}

TEST_F(OpenerTest, OpenerIsFoundOnPath) {
  const std::string opener = make_opener(0);
  tandor::testing::ScopedEnv env;
  // The first entry does not exist, so the search must go on to the second. The system folders
  // stay in because the script itself calls readlink.
  env.set("PATH", ("/nonexistent:" + folder_.path().string() + ":/usr/bin:/bin").c_str());
  ASSERT_TRUE(tandor::platform::open_in_browser("https://example.test/", "opener").has_value());
  EXPECT_EQ(recorded(), "1\nhttps://example.test/\n/dev/null\n/dev/null\n/dev/null\n");
  auto missing = tandor::platform::open_in_browser("https://example.test/", "no-such-opener");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("could not be started"), std::string::npos);
}

// Two different failures: a script that starts and exits with 3 within the wait, and a path where
// there is nothing to start.
TEST_F(OpenerTest, FailingOrMissingOpenerIsAnError) {
  auto failed = tandor::platform::open_folder(folder_.path(), make_opener(3));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("exited with status 3"), std::string::npos);

  auto missing = tandor::platform::open_folder(folder_.path(), (folder_.path() / "no-such-opener").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("could not be started"), std::string::npos);
}

}  // namespace
