/*
 * Runs one client process in a private home folder and judges it from outside. The constructor
 * builds the environment, whose element-bounds variable names a report file; the queries read that
 * file afresh on each call, so an answer is as current as the last report. Most of them count the
 * report only while the client's main window is on show, and positions become screen coordinates
 * by adding that window's origin. Clicks, keys and wheel turns go through the display, and a
 * changed report shows their effect. Engine children are found separately, through /proc.
 */
#include "tray/tests/e2e/client_program.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/connect_proxy.hpp"

namespace tandor::tray::e2e {

namespace fs = std::filesystem;

ClientProgram::ClientProgram(const TestDisplay& display, const ClientSetup& setup) : display_(display) {
  const fs::path runtime = home_.path() / "runtime";
  fs::create_directories(runtime);
  // create_directories leaves the mode to the umask; a runtime directory must be its owner's
  // alone.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  bounds_file_ = home_.path() / "element-bounds.txt";
  const char* path = std::getenv("PATH");
  program_ = setup.program.empty() ? std::string("tandor-tray") : setup.program.string();
  // browser_bin comes first on PATH so that its programs are found before the system's own. The
  // bus address names a socket path that does not exist, which keeps the client off the desktop's
  // real session bus.
  environment_ = {
      {"DISPLAY", display.name()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
      {"HOME", home_.path().string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"PATH", setup.browser_bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"TANDOR_SERVER", setup.relay_url},
      {"TANDOR_STUN_SERVER", ""},
      {"TANDOR_TEST_ELEMENT_BOUNDS", bounds_file_.string()},
  };
  if (!setup.proxy.empty()) {
    for (const char* name : testing::kProxyVariables) environment_[name] = setup.proxy;
    // An inherited exemption for loopback addresses could otherwise let connections bypass the
    // proxy.
    for (const char* name : testing::kNoProxyVariables) environment_[name] = std::nullopt;
  }
  restart();
}

void ClientProgram::restart() {
  // Assignment alone would destroy the old process object only after the new one had been
  // constructed, so two runs could overlap on the same home and report file.
  process_.reset();
  process_ = std::make_unique<testing::EngineProcess>(std::vector<std::string>{}, environment_, std::nullopt, program_);
}

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Entries in /proc environ end in NUL. Comparing whole entries keeps a marker for pid 12 from
// matching one for pid 123.
bool has_entry(const std::string& environ_text, const std::string& entry) {
  std::istringstream entries(environ_text);
  for (std::string each; std::getline(entries, each, '\0');) {
    if (each == entry) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> ClientProgram::engine_processes() const {
  std::error_code ec;
  // `tandor` hands each command to one of its two programs by exec, so a child runs as any of them.
  std::vector<fs::path> engine;
  // The exe links read below are already resolved by the kernel, so the build's paths need their
  // symlinks resolved too before the two can compare equal.
  for (const char* program : {"tandor", "tandor-plain", "tandor-media"}) engine.push_back(fs::canonical(testing::built_program(program), ec));
  // Two clients run the same engine programs, so the path alone cannot tell whose child a process
  // is; this entry can.
  const std::string marker = "TANDOR_UI_PID=" + std::to_string(pid());
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips entries such as "self" and "meminfo", and leaves only digits for stoi below.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended has no executable any more, so zombies do not count.
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
    if (std::find(engine.begin(), engine.end(), exe) == engine.end()) continue;
    if (has_entry(read_all(entry.path() / "environ"), marker)) found.push_back(std::stoi(name));
  }
  return found;
}

std::optional<x11::TopLevelWindow> ClientProgram::main_window() const {
  for (const x11::TopLevelWindow& window : display_.windows()) {
    if (window.title == "tandor" && window.viewable && window.pid == static_cast<std::uint32_t>(pid())) return window;
  }
  return std::nullopt;
}

std::string ClientProgram::bounds_text() const {
  std::ifstream in(bounds_file_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

namespace {

// One row of the report. The box is relative to the main window, not to the screen.
struct Line {
  std::string id;  // "#text" for a text, "#focus" for the focused element
  x11::Geometry box;
  std::string text;  // the text, or the focused element's id
};

std::vector<Line> parse_bounds(const std::string& report) {
  std::vector<Line> lines;
  std::istringstream in(report);
  for (std::string row; std::getline(in, row);) {
    std::istringstream fields(row);
    Line line;
    // A row without an id and four numbers is dropped, such as one cut short at "start 10 20".
    if (!(fields >> line.id >> line.box.x >> line.box.y >> line.box.width >> line.box.height)) continue;
    if (line.id == "#text" || line.id == "#focus") {
      // Takes the rest of the row, spaces included: "#text 10 20 80 16 Stream ended" gives "Stream
      // ended".
      std::getline(fields >> std::ws, line.text);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// With the window at (100, 50), a box at (20, 30) sized 80x24 comes back at (120, 80) with the
// same size. The first row with the id wins.
std::optional<x11::Geometry> ClientProgram::element(const std::string& id) const {
  auto window = main_window();
  if (!window) return std::nullopt;
  for (const Line& line : parse_bounds(bounds_text())) {
    if (line.id != id) continue;
    return x11::Geometry{window->geometry.x + line.box.x, window->geometry.y + line.box.y, line.box.width, line.box.height};
  }
  return std::nullopt;
}

std::optional<std::string> ClientProgram::element_with_prefix(const std::string& prefix) const {
  for (const Line& line : parse_bounds(bounds_text())) {
    if (line.id.starts_with(prefix)) return line.id;
  }
  return std::nullopt;
}

bool ClientProgram::shows_text(const std::string& text) const {
  // The report file can outlast the window, so its rows alone do not prove that anything is on
  // show.
  if (!main_window()) return false;
  for (const Line& line : parse_bounds(bounds_text())) {
    if (line.id == "#text" && line.text == text) return true;
  }
  return false;
}

std::optional<std::string> ClientProgram::focused() const {
  if (!main_window()) return std::nullopt;
  for (const Line& line : parse_bounds(bounds_text())) {
    if (line.id == "#focus") return line.text;
  }
  return std::nullopt;
}

std::optional<std::string> ClientProgram::press_tab(bool backwards) const {
  using namespace std::chrono_literals;
  // Read before the key is sent, since the move is recognised by comparison with it. Having no
  // focus counts as a value too, so a first element gaining focus is a move.
  const std::optional<std::string> before = focused();
  if (!display_.key(backwards ? "shift+Tab" : "Tab")) return std::nullopt;
  if (!eventually(3s, [&] { return focused() != before; })) return std::nullopt;
  return focused();
}

// Checks before each press and once more after the last, so a limit of 0 only tests the present
// focus.
bool ClientProgram::tab_to(const std::string& id, int limit) const {
  for (int presses = 0; presses < limit; ++presses) {
    if (focused() == id) return true;
    if (!press_tab()) return false;
  }
  return focused() == id;
}

bool ClientProgram::wait_for_element(const std::string& id, std::chrono::milliseconds limit) const {
  return eventually(limit, [&] { return element(id).has_value(); });
}

bool ClientProgram::click(const std::string& id) const {
  auto box = element(id);
  if (!box) return false;
  // A box at (120, 80) sized 80x24 is clicked at (160, 92).
  return display_.click(box->x + box->width / 2, box->y + box->height / 2);
}

bool ClientProgram::scroll_to(const std::string& id, int limit) const {
  using namespace std::chrono_literals;
  for (int turns = 0; turns < limit; ++turns) {
    if (element(id)) return true;
    auto window = main_window();
    if (!window) return false;
    const int x = window->geometry.x + window->geometry.width / 2;
    const int y = window->geometry.y + window->geometry.height / 2;
    if (!display_.scroll_down(x, y, 3)) return false;
    // The next painted frame brings the new boxes.
    eventually(1s, [&] { return element(id).has_value(); });
  }
  return element(id).has_value();
}

}  // namespace tandor::tray::e2e
