/*
 * Checks the session file through the public functions against real files in a temporary folder.
 * The fixture points APPDATA there, and tests either write through write_session or plant raw text
 * with put, then compare the result or the error chain. Exact bytes, permissions and message texts
 * are part of what is pinned down, so a change to the JSON layout or to an error's wording shows
 * up here.
 */
#include "common/session/session_file.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor {
namespace {

class SessionFile : public ::testing::Test {
 protected:
  // APPDATA wins over the XDG variables and HOME, so setting it alone keeps the tests away from
  // the user's own session file.
  void SetUp() override { env_.set("APPDATA", tmp_.path().c_str()); }
  std::filesystem::path file() const { return tmp_.path() / "tandor" / "session.json"; }
  // Bypasses write_session so that malformed text can be planted. The temporary stream closes at
  // the end of its statement, so the text is on file before the test reads it.
  void put(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Members are destroyed in reverse order, so env_ goes before the folder its variable points to.
  testing::TempFolder tmp_;
  testing::ScopedEnv env_;
};

TEST_F(SessionFile, WritesTheExactTextPrivately) {
  // Quote, backslash and tab must come out escaped, while the accented letter, the slash and DEL
  // are written as they are.
  Session s{"tok", "123", "A \"q\" \\ \t caf\u00e9/\x7f", std::nullopt};
  ASSERT_TRUE(write_session(s));
  EXPECT_EQ(contents(),
            "{\n  \"token\": \"tok\",\n  \"id\": \"123\",\n  \"name\": \"A \\\"q\\\" \\\\ \\t caf\u00e9/\x7f\",\n"
            "  \"avatar_url\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = read_session(SessionForms::ObjectOrArray);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, s);

  // The second write covers replacing an existing file and an avatar that is not null.
  s.avatar_url = "https://cdn.example/a.png";
  ASSERT_TRUE(write_session(s));
  EXPECT_EQ(**read_session(SessionForms::ObjectOrArray), s);
}

// Covers keys in any order, a missing avatar_url, white space around the object, an unknown key,
// and the array form with and without an avatar.
TEST_F(SessionFile, ReadingAcceptsWhatTheFormatAllows) {
  struct Case {
    std::string text;
    std::optional<std::string> avatar;
  } cases[] = {
      {R"({"name":"n","id":"1","token":"t"})", std::nullopt},
      {" \t\r\n{\"token\":\"t\",\"id\":\"1\",\"name\":\"n\",\"avatar_url\":\"u\",\"future\":[1,{}]}\n", "u"},
      {R"(["t","1","n",null])", std::nullopt},
      {R"(["t","1","n","u"])", "u"},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto got = read_session(SessionForms::ObjectOrArray);
    ASSERT_TRUE(got && *got) << c.text;
    EXPECT_EQ(**got, (Session{"t", "1", "n", c.avatar})) << c.text;
  }
}

// A byte order mark is not skipped, and a repeated key is an error rather than the last one
// winning. The array form needs all four values, although an object may leave out avatar_url.
TEST_F(SessionFile, MalformedFilesFailWithThePathAndTheReason) {
  struct Case {
    std::string text;
    std::string reason_start;
  } cases[] = {
      {"null", "invalid type: null, expected struct Session"},
      {"", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{\"token\":\"t\",\"id\":\"1\",\"name\":\"n\"}", "expected value"},
      {R"({"token":"t","id":"1"})", "missing field `name`"},
      {R"({"token":"t","token":"u","id":"1","name":"n"})", "duplicate field `token`"},
      {R"({"token":"t","id":1,"name":"n"})", "invalid type: integer `1`, expected a string"},
      {R"({"token":"t","id":"1","name":"n"} x)", "trailing characters"},
      {R"(["t","1"])", "invalid length 2, expected struct Session with 4 elements"},
      {R"(["t","1","n"])", "invalid length 3, expected struct Session with 4 elements"},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto got = read_session(SessionForms::ObjectOrArray);
    ASSERT_FALSE(got) << c.text;
    const auto& chain = got.error().chain();
    // The chain runs from the outermost context to the cause: first the path, then the reader's
    // reason.
    ASSERT_EQ(chain.size(), 2u) << c.text;
    EXPECT_EQ(chain[0], "parse session " + file().string());
    // rfind with position 0 is a prefix test, so whatever follows the start of the reason is left
    // open.
    EXPECT_EQ(chain[1].rfind(c.reason_start, 0), 0u) << chain[1];
  }
  // These bytes are not UTF-8, so the failure comes from the read stage and its message differs
  // from the cases above.
  put("\xff\xfe");
  EXPECT_EQ(read_session(SessionForms::ObjectOrArray).error().message(), "read session " + file().string());
}

TEST_F(SessionFile, AbsentFileMeansSignedOut) {
  auto got = read_session(SessionForms::ObjectOrArray);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  // Neither the file nor its folder exists here, and removing still succeeds.
  EXPECT_TRUE(remove_session());
  // "{}" is not a valid session, which shows that removal does not parse the file first.
  put("{}");
  EXPECT_TRUE(remove_session());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SessionFile, LeftoverTemporaryFileDoesNotStopAWrite) {
  // The old content is not JSON either; a write replaces it without needing to read it.
  put("old");
  std::ofstream(file().parent_path() / ".tmpAbC123") << "crash";
  ASSERT_TRUE(write_session(Session{"t", "1", "n", std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(file().parent_path() / ".tmpAbC123"));
  EXPECT_EQ((**read_session(SessionForms::ObjectOrArray)).token, "t");
}

TEST_F(SessionFile, BothFormsReadObjectsAlikeAndOnlyTheEngineTakesTheArray) {
  const Session ana{"t", "1", "n", std::nullopt};
  put(R"({"token":"t","id":"1","name":"n"})");
  EXPECT_EQ(**read_session(SessionForms::ObjectOnly), ana);
  EXPECT_EQ(**read_session(SessionForms::ObjectOrArray), ana);

  put(R"(["t","1","n",null])");
  EXPECT_EQ(**read_session(SessionForms::ObjectOrArray), ana);
  // The same file that was just read as an array must now fail, so the difference lies in the form
  // alone.
  auto refused = read_session(SessionForms::ObjectOnly);
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().chain().size(), 2u);
  EXPECT_EQ(refused.error().chain()[0], "parse session " + file().string());
  EXPECT_EQ(refused.error().chain()[1].rfind("invalid type: sequence, expected struct Session", 0), 0u)
      << refused.error().chain()[1];
}

TEST_F(SessionFile, IllFormedUtf8IsARefusedReadInBothForms) {
  // Valid JSON apart from the lone continuation byte inside the name.
  put("{\"token\":\"t\",\"id\":\"1\",\"name\":\"n\x80\"}");
  // Both forms give the same message because the UTF-8 check runs before the form is looked at.
  for (SessionForms forms : {SessionForms::ObjectOnly, SessionForms::ObjectOrArray}) {
    auto got = read_session(forms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full(), "read session " + file().string() + ": stream did not contain valid UTF-8");
  }
}

TEST_F(SessionFile, AFileInPlaceOfTheFolderMeansSignedOut) {
  // With a plain file named "tandor", opening "tandor/session.json" fails with ENOTDIR, which
  // reading treats as absence.
  std::ofstream(tmp_.path() / "tandor") << "not a folder";
  for (SessionForms forms : {SessionForms::ObjectOnly, SessionForms::ObjectOrArray}) {
    auto got = read_session(forms);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_FALSE(got->has_value());
  }
}

TEST_F(SessionFile, RemovingRefusesAFolderInTheFilesPlace) {
  // This creates a folder named session.json, which unlink does not remove.
  std::filesystem::create_directories(file());
  auto removed = remove_session();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "remove session " + file().string());
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(SessionFile, EmptyAppdataIsTheWorkingFolder) {
  // Empty still counts as set, so the folder is the relative path "tandor", which
  // session_file_path then makes absolute.
  env_.set("APPDATA", "");
  EXPECT_EQ(*session_file_path(), std::filesystem::current_path() / "tandor" / "session.json");
}

}  // namespace
}  // namespace tandor
