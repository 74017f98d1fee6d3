#pragma once
// The client needs an X display, and Qt's xcb platform ends the process with an abort when it
// cannot open one. So the display is tried first, and its absence told in one line.

#include <optional>
#include <string>
#include <vector>

namespace tandor::tray {

// Qt's platform for this start: "-platform {name}" on the command line, else "xcb", whatever
// QT_QPA_PLATFORM or the session type says: window listing, thumbnails and placement all speak X11,
// and a Wayland desktop runs the client through Xwayland. Of a list, the first entry, and its
// options after ":" dropped.
std::string qt_platform(int argc, char** argv);

// The arguments to hand Qt: `argv` with "-platform xcb" added when it names no platform. The
// environment is left alone, so the programs the client starts keep the session's choice.
std::vector<char*> qt_arguments(int argc, char** argv);

// For the xcb platform, what keeps the display ("-display {name}", else DISPLAY) from opening, as
// the text of the client's line:
// `cannot open display ":99"`, or that DISPLAY is not set. Nothing when it opens, or for another
// platform chosen on the command line (offscreen for tests), which Qt checks itself.
std::optional<std::string> display_problem(int argc, char** argv);

}  // namespace tandor::tray
