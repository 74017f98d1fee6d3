// `cmake --install` into a fresh prefix: the program folder with all three programs, the commands
// on PATH, the desktop entry and its icon, and a client started through its command that finds
// the engine beside its real self.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Install, TheProgramFolderTheDesktopEntryAndTheIconLandWhereADesktopLooks) {
  tandor::testing::TempFolder prefix;
  auto installed = tandor::testing::run_process({TANDOR_CMAKE, "--install", TANDOR_BUILD_DIR, "--prefix", prefix.path().string()},
                                                {.timeout_seconds = 120});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  const fs::path programs = prefix.path() / "lib" / "tandor";
  for (const char* program : {"tandor", "tandor-tray", "tandor-updater"}) {
    const fs::path path = programs / program;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << path;
  }
  for (const char* command : {"tandor", "tandor-tray"}) {
    const fs::path link = prefix.path() / "bin" / command;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::canonical(link), fs::canonical(programs / command));
  }

  const std::string entry = read_text(prefix.path() / "share" / "applications" / "tandor.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=" + (programs / "tandor-tray").string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=tandor\n"), std::string::npos) << entry;
  const std::string icon = read_text(prefix.path() / "share" / "icons" / "hicolor" / "256x256" / "apps" / "tandor.png");
  EXPECT_TRUE(icon.starts_with("\x89PNG\r\n\x1a\n")) << "the icon is not a PNG";
  // A PNG's width and height follow its signature and header chunk's name: 256 x 256 here.
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));

  // The installed client, started through the command on PATH, lists windows through the
  // engine it finds beside the program it really is.
  x11::testing::Xvfb server;
  if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
  auto connection = x11::Connection::open(server.display());
  ASSERT_TRUE(connection) << connection.error().full();
  x11::testing::paint_window(*connection,
                             x11::testing::create_window(*connection, {.net_wm_name = std::string("Shared Notes")}), 0x2266AA);
  tandor::testing::TempFolder runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  auto ran = tandor::testing::run_process(
      {(prefix.path() / "bin" / "tandor-tray").string(), "--test-capture"},
      {.env = {{"DISPLAY", server.display()}, {"XDG_RUNTIME_DIR", runtime.path().string()}, {"QT_QPA_PLATFORM", "xcb"}},
       .timeout_seconds = 60});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const std::string report = read_text(runtime.path() / "tandor" / "tandor-capture-test.txt");
  EXPECT_TRUE(report.starts_with("OK    ")) << report;
  EXPECT_NE(report.find("Shared Notes"), std::string::npos) << report;
}

}  // namespace
}  // namespace tandor::tray
