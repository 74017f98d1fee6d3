/*
 * Checks which per-user folders are chosen and how private ones are made. roaming_dir and
 * local_dir run through tables of environment values that ScopedEnv puts in place, where nullptr
 * stands for an unset variable and differs from an empty one. private_temp_dir and
 * create_private_folder work on real folders, whose mode, owner or nature as a link decides the
 * outcome.
 */
#include "common/paths.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::paths {
namespace {

using testing::ScopedEnv;

TEST(Paths, RoamingFolderFallsBackInOrder) {
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  } cases[] = {
      {"/a", "/x", "/h", "/a/tandor"},
      {"", "/x", "/h", "tandor"},  // taken verbatim: relative to the working folder
      {nullptr, "/x", "/h", "/x/tandor"},
      {nullptr, nullptr, "/h", "/h/.config/tandor"},
      {nullptr, nullptr, nullptr, nullptr},
      {"\xff", "/x", "/h", nullptr},
  };
  // A variable that is set wins over the later ones even if it is empty or unusable: "\xff" is not
  // valid UTF-8 and gives an error, although /x and /h are there to fall back on.
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("APPDATA", c.appdata);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    auto got = roaming_dir();
    if (c.expected) {
      ASSERT_TRUE(got) << c.expected;
      EXPECT_EQ(got->string(), c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "APPDATA is not set");
    }
  }
}

// A value that is not an absolute path is ignored, as if it were not set.
TEST(Paths, XdgFolderVariablesCountOnlyWhenAbsolute) {
  struct Folder {
    const char* xdg;
    Result<std::filesystem::path> (*rule)();
    const char* from_home;
    const char* unset_error;
  } folders[] = {
      {"XDG_CONFIG_HOME", roaming_dir, "/h/.config/tandor", "APPDATA is not set"},
      {"XDG_STATE_HOME", local_dir, "/h/.local/state/tandor", "LOCALAPPDATA is not set"},
  };
  struct Case {
    const char* value;
    const char* home;
    bool taken;  // false: as if unset
  } cases[] = {
      {"/x", "/h", true},        {"/x", nullptr, true},     {"relative", "/h", false}, {"./state", "/h", false},
      {"../state", "/h", false}, {"~/state", "/h", false},  {"", "/h", false},         {"relative", nullptr, false},
  };
  for (const auto& folder : folders) {
    for (const auto& c : cases) {
      ScopedEnv env;
      // roaming_dir prefers APPDATA to the variable under test, so a value inherited from the
      // surroundings would decide the result.
      env.set("APPDATA", nullptr);
      env.set("LOCALAPPDATA", nullptr);
      env.set(folder.xdg, c.value);
      env.set("HOME", c.home);
      const auto got = folder.rule();
      const std::string what = std::string(folder.xdg) + "=" + c.value;
      if (c.taken) {
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->string(), std::string(c.value) + "/tandor") << what;
      } else if (c.home) {
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->string(), folder.from_home) << what;
      } else {
        ASSERT_FALSE(got) << what;
        EXPECT_EQ(got.error().message(), folder.unset_error) << what;
      }
    }
  }

  // A relative runtime folder gives way to the per-user folder under /tmp.
  const std::string fallback = "/tmp/tandor-" + std::to_string(::getuid());
  for (const char* value : {"runtime", "./runtime", ""}) {
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", value);
    const auto got = private_temp_dir();
    // The folder under /tmp may be refused on the machine at hand, so an error that names it
    // proves the choice as well as a returned path does.
    const std::string named = got ? got->string() : got.error().message();
    EXPECT_NE(named.find(fallback), std::string::npos) << value << ": " << named;
  }
}

TEST(Paths, PrivateTempFolderMustBeOursAndClosed) {
  testing::TempFolder tmp;
  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", tmp.path().c_str());
  auto made = private_temp_dir();
  ASSERT_TRUE(made);
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(made->c_str(), 0755);
  // An existing folder with a wider mode is refused here and not narrowed, unlike in
  // create_private_folder.
  EXPECT_FALSE(private_temp_dir());

  std::filesystem::remove(*made);
  std::filesystem::create_directory_symlink("/tmp", *made);
  EXPECT_FALSE(private_temp_dir());
}

TEST(Paths, PrivateFolderIsNarrowedAndNeverALinkOrAnotherUsers) {
  testing::TempFolder tmp;
  const auto folder = tmp.path() / "tandor";
  ASSERT_TRUE(create_private_folder(folder, 0700));
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(create_private_folder(folder, 0700));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto link = tmp.path() / "linked";
  std::filesystem::create_directory_symlink(elsewhere, link);
  // The link leads to a folder of the caller's own, so the refusal is due to the link alone.
  auto through_link = create_private_folder(link, 0700);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message(), "is a link");

  if (::getuid() == 0) {  // only root can give a folder away
    const auto foreign = tmp.path() / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    ::chmod(foreign.c_str(), 0755);
    auto refused = create_private_folder(foreign, 0700);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "owned by another user");
    // Root could have changed the mode, so an unchanged 0755 shows that the owner is checked
    // before the folder is touched.
    ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
}

}  // namespace
}  // namespace tandor::paths
