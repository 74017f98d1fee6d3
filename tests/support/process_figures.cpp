/*
 * Turns the text files under /proc/<pid> into single numbers. Each call reads afresh and keeps
 * nothing, so two figures come from slightly different moments.
 */
#include "tests/support/process_figures.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tandor::testing {
namespace {

std::string proc_path(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// `field` includes the colon. For "VmRSS:   1234 kB" the number parser skips the blanks and stops
// at the unit, giving 1234.
std::int64_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status(proc_path(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

std::int64_t resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
std::int64_t peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

int open_descriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  // Both the opening and each step report through `error`, so a process that vanishes midway gives
  // -1 and not an exception or a partial count.
  for (std::filesystem::directory_iterator it(proc_path(pid, "fd"), error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat(proc_path(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields counted here start after its closing parenthesis.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping ") " lands on the state, which is field 3 of the line; the index below therefore
  // starts at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    if (index == 15) break;
  }
  // With 100 ticks per second, 150 user and 50 system ticks give 2.0 seconds.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t soft_descriptor_limit(pid_t pid) {
  std::ifstream limits(proc_path(pid, "limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // The soft limit is the first value after the name; the hard one follows it.
    std::istringstream values(line.substr(std::string_view("Max open files").size()));
    std::uint64_t soft = 0;
    values >> soft;
    return soft;
  }
  return 0;
}

}  // namespace tandor::testing
