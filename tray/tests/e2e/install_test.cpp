// `cmake --install` into a fresh prefix, as the README says: the program folder with all three
// programs, the commands on PATH, the desktop entry and its icon, and a client started through its
// command and through the entry's Exec that finds the engine beside its real self.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// The value of `key` in a desktop entry, as written.
std::string entry_value(const std::string& entry, const std::string& key) {
  const std::string start = "\n" + key + "=";
  const auto at = entry.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return entry.substr(from, entry.find('\n', from) - from);
}

// A desktop entry's string escapes undone, as a desktop reads every value.
std::string unescape_string(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: text += '\\'; text += next;
    }
  }
  return text;
}

// The argument vector a desktop makes of an Exec value without field codes: %% is a %, blanks
// separate, double quotes group, and inside them a backslash keeps the next ", `, $ or \.
std::vector<std::string> exec_arguments(std::string_view value) {
  std::string text = unescape_string(value);
  for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size() && std::strchr("\"`$\\", text[i + 1]) != nullptr) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(std::exchange(current, {}));
      in_argument = false;
    } else {
      in_argument = true;
      if (c == '"') {
        quoted = true;
      } else {
        current += c;
      }
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

// The programs the README's build line makes, in the block that ends with its install line.
std::vector<std::string> readme_build_targets() {
  const std::string readme = read_text(TANDOR_README);
  const std::string_view block = "\n    cmake --preset release\n    cmake --build build/release --target ";
  const std::string_view install = "\n    cmake --install build/release --prefix ";
  const auto at = readme.find(block);
  if (at == std::string::npos) return {};
  const auto from = at + block.size();
  const auto end = readme.find('\n', from);
  if (readme.compare(end, install.size(), install) != 0) return {};
  std::istringstream words(readme.substr(from, end - from));
  std::vector<std::string> targets{std::istream_iterator<std::string>(words), {}};
  std::sort(targets.begin(), targets.end());
  return targets;
}

TEST(Install, TheProgramFolderTheDesktopEntryAndTheIconLandWhereADesktopLooks) {
  tandor::testing::TempFolder folder;
  // A prefix a desktop entry must quote, with characters that need more than the quotes.
  const fs::path root = folder.path() / "my \"apps\" 100% $HOME";
  auto installed = tandor::testing::run_process({TANDOR_CMAKE, "--install", TANDOR_BUILD_DIR, "--prefix", root.string()},
                                                {.timeout_seconds = 120});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  // What the README has a user build is exactly what the install copies.
  const fs::path programs = root / "lib" / "tandor";
  std::vector<std::string> copied;
  for (const auto& item : fs::directory_iterator(programs)) copied.push_back(item.path().filename().string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(readme_build_targets(), copied) << "the README's build and install lines do not match the install";
  for (const char* program : {"tandor", "tandor-tray", "tandor-updater"}) {
    const fs::path path = programs / program;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << path;
  }
  for (const char* command : {"tandor", "tandor-tray"}) {
    const fs::path link = root / "bin" / command;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::canonical(link), fs::canonical(programs / command));
  }

  const fs::path entry_file = root / "share" / "applications" / "tandor.desktop";
  auto validated = tandor::testing::run_process({"/usr/bin/desktop-file-validate", entry_file.string()}, {.timeout_seconds = 30});
  EXPECT_EQ(validated.exit_code, 0) << "desktop-file-validate (tools/setup installs it): " << validated.err;
  EXPECT_EQ(validated.out + validated.err, "");
  const std::string entry = read_text(entry_file);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  const std::string client = (programs / "tandor-tray").string();
  EXPECT_EQ(exec_arguments(entry_value(entry, "Exec")), std::vector<std::string>{client}) << entry;
  EXPECT_EQ(unescape_string(entry_value(entry, "TryExec")), client) << entry;
  EXPECT_NE(entry.find("\nIcon=tandor\n"), std::string::npos) << entry;
  const std::string icon = read_text(root / "share" / "icons" / "hicolor" / "256x256" / "apps" / "tandor.png");
  EXPECT_TRUE(icon.starts_with("\x89PNG\r\n\x1a\n")) << "the icon is not a PNG";
  // A PNG's width and height follow its signature and header chunk's name: 256 x 256 here.
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));

  // The installed client, started through the command on PATH and as the desktop starts it from
  // the entry, lists windows through the engine it finds beside the program it really is.
  x11::testing::Xvfb server;
  if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
  auto connection = x11::Connection::open(server.display());
  ASSERT_TRUE(connection) << connection.error().full();
  x11::testing::paint_window(*connection,
                             x11::testing::create_window(*connection, {.net_wm_name = std::string("Shared Notes")}), 0x2266AA);
  std::vector<std::string> from_entry = exec_arguments(entry_value(entry, "Exec"));
  from_entry.emplace_back("--test-capture");
  for (const auto& command : {std::vector<std::string>{(root / "bin" / "tandor-tray").string(), "--test-capture"}, from_entry}) {
    tandor::testing::TempFolder runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    auto ran = tandor::testing::run_process(
        command,
        {.env = {{"DISPLAY", server.display()}, {"XDG_RUNTIME_DIR", runtime.path().string()}, {"QT_QPA_PLATFORM", "xcb"}},
         .timeout_seconds = 60});
    EXPECT_EQ(ran.exit_code, 0) << command[0] << ": " << ran.err;
    const std::string report = read_text(runtime.path() / "tandor" / "tandor-capture-test.txt");
    EXPECT_TRUE(report.starts_with("OK    ")) << command[0] << ": " << report;
    EXPECT_NE(report.find("Shared Notes"), std::string::npos) << command[0] << ": " << report;
  }
}

}  // namespace
}  // namespace tandor::tray
