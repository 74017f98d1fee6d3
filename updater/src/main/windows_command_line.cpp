/*
 * Splits a Windows command line into arguments and tests Windows paths for being absolute, working
 * on UTF-16 text without any system call. The program name is read first under its own simpler
 * rules; the rest goes through one loop that carries the current argument and the quoting state.
 * The helpers take a position and return the one after what they consumed.
 */
#include "updater/src/main/windows_command_line.hpp"

namespace tandor::updater {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::size_t skip_blanks(std::u16string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The program name; returns the position after it.
std::size_t read_program_name(std::u16string_view text, std::u16string& name) {
  bool quoted = false;
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    char16_t c = text[at];
    if (c == kQuote) {
      // The quotes themselves are dropped from the name. One that is not closed makes the name run
      // to the end of the text, blanks included.
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      break;
    } else {
      name += c;
    }
  }
  return at;
}

// A run of backslashes at `at`; returns the position after what it consumed.
std::size_t read_backslashes(std::u16string_view text, std::size_t at, std::u16string& current) {
  std::size_t count = 0;
  while (at < text.size() && text[at] == kBackslash) {
    ++count;
    ++at;
  }
  // Three backslashes and a quote give one backslash and a literal quote, consumed here. Two and a
  // quote give one backslash, and the quote is left for the caller to open or close quoting.
  if (at < text.size() && text[at] == kQuote) {
    current.append(count / 2, kBackslash);
    if (count % 2 == 1) {
      current += kQuote;
      ++at;
    }
  } else {
    current.append(count, kBackslash);
  }
  return at;
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view text) {
  std::vector<std::u16string> arguments(1);
  // The name fills the first element, which exists even for an empty text, so the result has at
  // least one entry.
  std::size_t at = skip_blanks(text, read_program_name(text, arguments[0]));

  std::u16string current;
  bool quoted = false;
  while (at < text.size()) {
    char16_t c = text[at];
    // An empty `current` is pushed too: leading blanks were skipped, so one that is empty here
    // came from a pair of quotes, as in `a "" b`.
    if (is_blank(c) && !quoted) {
      arguments.push_back(std::move(current));
      current.clear();
      at = skip_blanks(text, at);
    } else if (c == kBackslash) {
      at = read_backslashes(text, at, current);
    } else if (c == kQuote && quoted) {
      // A closing quote at the very end leaves the argument open, so that it counts even empty.
      if (at + 1 == text.size()) break;
      // Quoting goes on after the doubled quote, so `"a"" b"` is the single argument `a" b`.
      if (text[at + 1] == kQuote) {
        current += kQuote;
        at += 2;
      } else {
        quoted = false;
        ++at;
      }
    } else if (c == kQuote) {
      quoted = true;
      ++at;
    } else {
      current += c;
      ++at;
    }
  }
  // Trailing blanks leave `current` empty and unquoted, so they add no argument.
  if (!current.empty() || quoted) arguments.push_back(std::move(current));
  return arguments;
}

bool is_windows_absolute_path(std::u16string_view path) {
  // These must be tested before the general UNC form, which would take "?" or "." for a server
  // name and demand a share after it.
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\\\.\\")) return true;
  if (path.starts_with(u"\\\\")) {
    std::u16string_view rest = path.substr(2);
    std::size_t server_end = 0;
    while (server_end < rest.size() && !is_separator(rest[server_end])) ++server_end;
    // For `\\server\` the separator is at 6 of 7 characters in `rest`, so no share follows and the
    // path is refused.
    if (server_end == 0 || server_end + 1 >= rest.size()) return false;
    return !is_separator(rest[server_end + 1]);  // the share's name is not empty
  }
  // "C:\x" passes, but "C:x" does not, since it depends on the drive's current folder.
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == u':' && is_separator(path[2]);
}

}  // namespace tandor::updater
