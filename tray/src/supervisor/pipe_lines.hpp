#pragma once
// Reading a child's pipe one line at a time: up to a line feed through an 8 KiB buffer, one
// trailing line feed and then one carriage return removed, decoded leniently (U+FFFD for
// ill-formed bytes). A last line without a line feed still counts.

#include <functional>
#include <string>
#include <string_view>

namespace tandor::tray {

// Calls `on_line` for every line until end of file or a read error (interruptions are retried),
// or until `stop` (an eventfd; -1 for none) becomes readable: then what the pipe holds at that
// moment is still read, and reading ends.
void read_pipe_lines(int fd, int stop, const std::function<void(std::string_view line)>& on_line);

}  // namespace tandor::tray
