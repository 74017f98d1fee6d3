/*
 * Checks, from tables of inputs and expected results, how a Windows command line is split into
 * arguments and which Windows paths count as absolute. Both work on plain UTF-16 strings, so no
 * Windows call is needed here. A failed row prints its input and the loop goes on to the next.
 */
#include <gtest/gtest.h>

#include "updater/src/main/windows_command_line.hpp"

namespace tandor::updater {
namespace {

// Cuts each UTF-16 unit down to one char, which is exact for the ASCII text in these tables.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The brackets make empty arguments and the borders between them visible: [u][] is two arguments,
// [u] is one.
std::string joined(const std::vector<std::u16string>& arguments) {
  std::string out;
  for (const auto& a : arguments) out += "[" + narrow(a) + "]";
  return out;
}

// The first argument follows simpler rules than the others, and even an empty line yields it, as
// an empty name. In the last row the four quotes open, give one literal quote as a pair, and
// close.
TEST(WindowsCommandLine, SplitsByTheRuntimeRules) {
  struct Case {
    std::u16string line;
    std::string arguments;
  } cases[] = {
      {u"", "[]"},
      {u"updater.exe", "[updater.exe]"},
      {u"updater.exe  \t ", "[updater.exe]"},
      {u"\"C:\\Program Files\\t\\updater.exe\" --parent 7", "[C:\\Program Files\\t\\updater.exe][--parent][7]"},
      // The program name knows no escapes: a backslash before its closing quote is literal.
      {u"\"C:\\dir\\\" x", "[C:\\dir\\][x]"},
      {u"u a\tb   c", "[u][a][b][c]"},
      {u"u \"a b\" c", "[u][a b][c]"},
      {u"u \"\"", "[u][]"},
      {u"u \"\" x", "[u][][x]"},
      {u"u \"unterminated arg", "[u][unterminated arg]"},
      {u"u a\"b c\"d", "[u][ab cd]"},
      {u"u \\\"a", "[u][\"a]"},                 // \"  -> "
      {u"u \\\\\"a b\"", "[u][\\a b]"},           // \\" -> \ and a quote that opens
      {u"u \\\\\\\"a", "[u][\\\"a]"},             // \\\" -> \"
      {u"u C:\\dir\\ x", "[u][C:\\dir\\][x]"},   // backslashes without a quote stay
      {u"u \"C:\\dir\\\\\" x", "[u][C:\\dir\\][x]"},
      {u"u \"a\"\"b\"", "[u][a\"b]"},             // two quotes inside quotes make one
      {u"u \"\"\"\"", "[u][\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(split_windows_command_line(c.line)), c.arguments) << narrow(c.line);
}

TEST(WindowsCommandLine, AbsoluteMeansPrefixAndRoot) {
  struct Case {
    std::u16string path;
    bool absolute;
  } cases[] = {
      {u"C:\\Users\\u\\setup.exe", true},
      {u"c:/Users/u/setup.exe", true},
      {u"C:\\", true},
      {u"\\\\?\\C:\\setup.exe", true},
      {u"\\\\?\\", true},
      {u"\\\\.\\pipe\\x", true},
      {u"\\\\server\\share", true},
      {u"\\\\server\\share\\dir\\setup.exe", true},
      {u"\\\\server/share", true},
      {u"C:setup.exe", false},
      {u"C:", false},
      {u"\\Users\\u", false},
      {u"/Users/u", false},
      {u"\\\\server", false},
      {u"\\\\server\\", false},
      {u"\\\\\\share", false},
      {u"1:\\x", false},
      {u"setup.exe", false},
      {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_windows_absolute_path(c.path), c.absolute) << narrow(c.path);
}

}  // namespace
}  // namespace tandor::updater
