/*
 * Checks how text is made into one line, and how lines are written when nobody reads them.
 * as_one_line is tested directly against a table. The writing runs in a separate program, because
 * it needs a stdout and stderr of its own: run_child starts it, gathers its output until it ends
 * or the limit passes, and returns a Child for the test to judge.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "common/output.hpp"
#include "common/unicode.hpp"

namespace tandor::output {
namespace {

using namespace std::chrono_literals;

TEST(AsOneLine, ReplacesControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Each control character becomes one space: a carriage return with its line feed gives two,
  // while a C1 control, two bytes in UTF-8, gives one. U+2028 is kept, and a byte that is not
  // UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"plain text [tag] 1:2", "plain text [tag] 1:2"},
      {"name\r\nError: forged", "name  Error: forged"},
      {"a\tb\x1b[31mc\x7f" "d", "a b [31mc d"},
      {"next line\xC2\x85" "csi\xC2\x9B", "next line csi "},  // C1 controls NEL and CSI
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\xAE"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string("nul\0end", 7), "nul end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_one_line(c.text), c.line) << c.text;
    EXPECT_EQ(as_one_line(c.text), unicode::replace_control_characters(c.text)) << c.text;
  }
}

// What the child program wrote when run with this body, its stdout and stderr on pipes. With
// `read_out` false the parent never reads stdout, so it fills and stays full.
struct Child {
  bool finished = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

Child run_child(const char* body, bool read_out, std::chrono::seconds limit) {
  int out[2];
  int err[2];
  // The copies that dup2 makes lose the close-on-exec flag and survive execl, while the originals
  // close. No stray write end then keeps stderr from reaching its end when the child exits.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const char* program = TANDOR_OUTPUT_CHILD;
    ::execl(program, program, body, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Child child;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool err_open = true;
  while (std::chrono::steady_clock::now() < deadline) {
    // poll skips an entry with a negative descriptor, which leaves stdout unread. The 20 ms
    // timeout lets the loop return to its deadline when nothing arrives.
    pollfd fds[2] = {{.fd = err[0], .events = POLLIN, .revents = 0}, {.fd = read_out ? out[0] : -1, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, 20) > 0) {
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? child.err : child.out).append(buffer, static_cast<std::size_t>(n));
        if (n == 0 && i == 0) err_open = false;
      }
    }
    // The child is reaped only after stderr has reached its end, so child.err is complete by then.
    if (!err_open && ::waitpid(pid, &status, WNOHANG) == pid) {
      child.finished = true;
      break;
    }
  }
  if (!child.finished) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(out[0]);
  ::close(err[0]);
  // A child that was killed at the limit or died from a signal keeps the exit code -1.
  if (child.finished && WIFEXITED(status)) child.exit_code = WEXITSTATUS(status);
  return child;
}

TEST(WriteLine, ALineIsOneLineWhateverItHolds) {
  const Child child = run_child("one-line", true, 20s);
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, "[auth] lookup failed: 500 Bad  [auth] forged line\n");
  EXPECT_EQ(child.out, "tab here\n");
}

TEST(WriteLine, InTheBackgroundAStalledReaderStallsNoCallerAndTheLastLinesGetOut) {
  const Child child = run_child("stalled-reader", false, 20s);
  ASSERT_TRUE(child.finished) << "a write blocked its caller";
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_TRUE(child.err.starts_with("err 0\nerr 1\n")) << child.err;
  EXPECT_TRUE(child.err.ends_with("err 199\nError: the last words\n")) << child.err;
}

}  // namespace
}  // namespace tandor::output
