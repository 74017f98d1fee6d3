// The output tests' child: a fresh process, so it inherits no thread of the test binary that
// could hold a lock across a fork. Runs the one body named by its argument.

#include <string>
#include <string_view>

#include "common/output.hpp"
#include "common/sigpipe.hpp"

using namespace tandor::output;

// Present only in sanitizer builds: its reports would land in the standard error under test.
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace {

int one_line() {
  err_line("[auth] lookup failed: 500 Bad\r\n[auth] forged\xC2\x85line");
  out_line("tab\there");
  return 0;
}

int stalled_reader() {
  tandor::ignore_sigpipe();
  if (!write_lines_in_background()) return 2;
  // Far more than the pipe and the ring hold; nobody reads stdout.
  for (int i = 0; i < 20'000; ++i) out_line("line " + std::to_string(i));
  for (int i = 0; i < 200; ++i) err_line("err " + std::to_string(i));
  err_line("Error: the last words");
  return 0;  // the exit drains what is queued, for a moment at most
}

}  // namespace

int main(int argc, char** argv) {
  if (__sanitizer_set_report_path != nullptr) __sanitizer_set_report_path("/dev/null");
  const std::string_view body = argc > 1 ? argv[1] : "";
  if (body == "one-line") return one_line();
  if (body == "stalled-reader") return stalled_reader();
  return 100;
}
