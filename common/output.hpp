#pragma once
// Process-wide line output: every line is written whole, with one write, under its stream's lock, so
// lines from several threads never interleave on stdout or stderr. A line is always one line: the
// control characters in it are replaced, so text from outside cannot start a line of its own.
//
// A server switches on background writing once at start: from then on a line is queued for a
// writer thread of its stream and never written by a blocking call on the caller's thread; what a
// full queue drops is counted and reported in the output itself.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::output {

enum class Stream { Out, Err };

// Writes `line` and a line feed. False when the write failed, or in the background when the
// line was dropped.
bool write_line(Stream stream, std::string_view line);

// Writes `text` exactly as given and at once (help texts that already end in a line feed).
bool write_text(Stream stream, std::string_view text);

inline bool out_line(std::string_view line) { return write_line(Stream::Out, line); }
inline bool err_line(std::string_view line) { return write_line(Stream::Err, line); }

// `text` with every C0 and C1 control character and DEL replaced as
// unicode::replace_control_characters does; printable ASCII and other valid UTF-8 unchanged.
std::string as_one_line(std::string_view text);

// From now on write_line queues its lines for a writer thread per stream. Called once, early, by
// programs whose lines come from async workers (the relay); later calls do nothing. The queues
// are drained, for a short while at most, when the process exits.
Status write_lines_in_background();

// Waits until the queued lines are written or `limit` passes; true when nothing is left. At once
// true when lines are written directly.
bool drain_background_lines(std::chrono::milliseconds limit);

}  // namespace tandor::output
