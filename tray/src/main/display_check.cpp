/*
 * Reads the platform and display options from the command line through one helper, adds a default
 * platform where none is named, and tries an X connection. The connection is tried only when the
 * platform comes out as xcb, and it is a temporary, dropped as soon as it has been tested.
 */
#include "tray/src/main/display_check.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "platform/x11/connection.hpp"

namespace tandor::tray {
namespace {

// The value after "-{name}" or "--{name}", as Qt reads its own options.
const char* qt_option(int argc, char** argv, std::string_view name) {
  // Stops one short of the end, so an option given last, with no value after it, counts as absent.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.starts_with("--")) argument.remove_prefix(1);
    if (argument.starts_with('-') && argument.substr(1) == name) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

std::string qt_platform(int argc, char** argv) {
  const char* chosen = qt_option(argc, argv, "platform");
  std::string_view platform = chosen != nullptr && *chosen != '\0' ? chosen : "xcb";
  // For example, "xcb:a;offscreen" is cut to "xcb:a" here and to "xcb" below; without a separator
  // the whole text stays.
  platform = platform.substr(0, platform.find(';'));
  return std::string(platform.substr(0, platform.find(':')));
}

std::vector<char*> qt_arguments(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  if (qt_option(argc, argv, "platform") == nullptr) {
    // Static, because the returned vector points at these arrays after the call has ended.
    static char option[] = "-platform";
    static char xcb[] = "xcb";
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), {option, xcb});
  }
  // Qt, like main, expects the list to end with a null pointer.
  arguments.push_back(nullptr);
  return arguments;
}

std::optional<std::string> display_problem(int argc, char** argv) {
  if (qt_platform(argc, argv) != "xcb") return std::nullopt;
  const char* display = qt_option(argc, argv, "display");
  if (display == nullptr) display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::string("cannot open display: DISPLAY is not set");
  if (!x11::Connection::open(display)) return fmt::format("cannot open display \"{}\"", display);
  return std::nullopt;
}

}  // namespace tandor::tray
