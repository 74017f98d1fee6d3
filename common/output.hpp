#pragma once
// Process-wide line output: every line is written whole, with one write, under its stream's lock, so
// lines from several threads never interleave on stdout or stderr.

#include <mutex>
#include <string_view>

namespace tandor::output {

enum class Stream { Out, Err };

// Writes `line` and a line feed. False when the write failed.
bool write_line(Stream stream, std::string_view line);

// Writes `text` exactly as given (help texts that already end in a line feed).
bool write_text(Stream stream, std::string_view text);

inline bool out_line(std::string_view line) { return write_line(Stream::Out, line); }
inline bool err_line(std::string_view line) { return write_line(Stream::Err, line); }

}  // namespace tandor::output
