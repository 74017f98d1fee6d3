#pragma once
// The client needs an X display, and Qt's xcb platform ends the process with an abort when it
// cannot open one. So the display is tried first, and its absence told in one line.

#include <optional>
#include <string>

namespace tandor::tray {

// Qt's platform for this start: "-platform {name}" on the command line, else QT_QPA_PLATFORM,
// else "xcb"; of a list, the first entry, and its options after ":" dropped.
std::string qt_platform(int argc, char** argv);

// For the xcb platform, what keeps the display ("-display {name}", else DISPLAY) from opening, as
// the text of the client's line:
// `cannot open display ":99"`, or that DISPLAY is not set. Nothing when it opens, or for another
// platform (offscreen for tests), which Qt checks itself.
std::optional<std::string> display_problem(int argc, char** argv);

}  // namespace tandor::tray
