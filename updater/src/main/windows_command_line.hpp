#pragma once
// The Windows rules for a process command line and its paths, kept as pure functions: there the
// updater receives one command line and splits it itself. This platform hands over an argument
// vector and checks paths for a leading "/" instead.

#include <string>
#include <string_view>
#include <vector>

namespace tandor::updater {

// Splits a command line as the C runtime does, program name first. The name ends at the first
// blank or tab outside quotes and knows no escapes. In the arguments, blanks and tabs separate
// outside quotes, a quote toggles quoting, backslashes before a quote are halved and an odd one
// escapes it, other backslashes are literal, and inside quotes two quotes make one literal quote.
std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line);

// A prefix together with a root: a drive letter, a colon and "\" or "/"; or a UNC prefix
// (\\server\share), a verbatim prefix (\\?\) or a device prefix (\\.\), which are rooted by
// themselves.
bool is_windows_absolute_path(std::u16string_view path);

}  // namespace tandor::updater
