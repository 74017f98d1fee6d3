/*
 * Points APPDATA at a temporary folder, writes session.json there and checks what
 * load_client_session makes of it. A missing file is a success holding no session, a readable file
 * yields a Session, and everything else is an error whose message separates reading from parsing
 * and names the path. The last test drops the fixture and checks the path functions directly,
 * since the session and the preferences derive their paths from the same variable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/session_paths.hpp"

namespace tandor::tray {
namespace {

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("APPDATA", folder_.path().c_str()); }

  // The folder is created on demand, so a test that never calls this sees neither folder nor file.
  // Binary mode keeps line endings as given, and the temporary stream closes at the end of the
  // statement, so the text is on disk before the loader runs.
  void write(const std::string& text) {
    std::filesystem::create_directories(folder_.path() / "tandor");
    std::ofstream(folder_.path() / "tandor" / "session.json", std::ios::binary) << text;
  }
  std::string file() const { return (folder_.path() / "tandor" / "session.json").string(); }

  testing::TempFolder folder_;
  testing::ScopedEnv env_;
};

TEST_F(SessionFile, NoFileAndNoFolderMeanSignedOut) {
  auto loaded = load_client_session();
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_FALSE(*loaded);
}

TEST_F(SessionFile, ReadsTheFileByItsRules) {
  struct Case {
    std::string text;
    std::optional<Session> session;  // nothing: a parse failure
  };
  const Session ana{"t0k", "42", "Ana", std::nullopt};
  const std::vector<Case> cases = {
      {R"({"token":"t0k","id":"42","name":"Ana","avatar_url":null})", ana},
      {R"({"token":"t0k","id":"42","name":"Ana"})" "\n", ana},
      {R"( {"extra":[1,{"x":2}],"token":"t0k","id":"42","name":"Ana"} )", ana},
      {R"({"token":"t","id":"","name":"N","avatar_url":"https://a/b.png"})", Session{"t", "", "N", "https://a/b.png"}},
      {"", std::nullopt},
      {"  \n\r\n ", std::nullopt},
      {R"({"token":"a","token":"b","id":"42","name":"Ana"})", std::nullopt},
      {R"({"token":"t0k","id":123,"name":"Ana"})", std::nullopt},
      {R"({"token":"t0k","id":"42"})", std::nullopt},
      {R"({"token":"t0k","id":"42","name":"Ana"} x)", std::nullopt},
      {R"("just text")", std::nullopt},
      {R"(["t0k","42","Ana",null])", std::nullopt},
  };
  // Each write truncates the same file, so no case sees text left by the one before.
  for (const Case& c : cases) {
    write(c.text);
    auto loaded = load_client_session();
    if (c.session) {
      ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().full();
      EXPECT_EQ(*loaded, c.session) << c.text;
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().message(), "parse session " + file()) << c.text;
      // The chain holds the outer "parse session" message plus at least one underlying cause.
      EXPECT_GE(loaded.error().chain().size(), 2u) << "the reader's text stays as the cause";
    }
  }
}

TEST_F(SessionFile, AFolderInPlaceOfTheFileIsAReadError) {
  // Makes session.json itself a directory: the path exists but has no text to parse, hence "read"
  // and not "parse" in the message.
  std::filesystem::create_directories(file());
  auto loaded = load_client_session();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "read session " + file());
}

TEST_F(SessionFile, IllFormedUtf8IsRefusedAsTheEngineRefusesIt) {
  // 0xe1 opens a three-byte UTF-8 sequence, but a quote follows it. The JSON is otherwise
  // complete, so only the encoding can cause the refusal.
  write("{\"token\":\"t0k\",\"id\":\"42\",\"name\":\"An\xe1\"}");
  auto loaded = load_client_session();
  ASSERT_FALSE(loaded) << "taken as a signed-in account";
  EXPECT_EQ(loaded.error().full(), "read session " + file() + ": stream did not contain valid UTF-8");
}

TEST(SessionPaths, WithoutAnyFolderVariableBothPathsFailAlike) {
  testing::ScopedEnv env;
  for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) env.set(name, nullptr);
  EXPECT_FALSE(session_file_path());
  auto loaded = load_client_session();
  ASSERT_FALSE(loaded);
  // The path error arrives unchanged, without a "read session" prefix, because there is no path to
  // name yet.
  EXPECT_EQ(loaded.error().full(), "APPDATA is not set");
  auto preferences = preferences_path();
  ASSERT_FALSE(preferences);
  EXPECT_EQ(preferences.error().message(), "APPDATA is not set");

  env.set("APPDATA", "/tmp/\xff\xfe");
  EXPECT_FALSE(session_file_path()) << "a value that is not UTF-8 counts as missing";
  env.set("APPDATA", "/somewhere");
  EXPECT_EQ(session_file_path(), std::filesystem::path("/somewhere/tandor/session.json"));
  EXPECT_EQ(preferences_path().value(), std::filesystem::path("/somewhere/tandor/preferences.json"));
}

}  // namespace
}  // namespace tandor::tray
