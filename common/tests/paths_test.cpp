#include "common/paths.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  EXPECT_FALSE(private_temp_dir());

  std::filesystem::remove(*made);
  std::filesystem::create_directory_symlink("/tmp", *made);
  EXPECT_FALSE(private_temp_dir());
}

}  // namespace
}  // namespace tandor::paths
