// The relay's lines against readers that fail it: a stdout closed or never read must neither end
// the relay nor stall its workers, and no line can be split by text from outside.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;

enum class Stdout { Closed, Unread };

// `tandor serve` with its stdout on a pipe whose reader is gone (Closed) or never reads (Unread,
// a pipe of one page); stderr goes to a file.
class PipedRelay {
 public:
  PipedRelay(Stdout mode, std::map<std::string, std::optional<std::string>> env = {})
      : port_(testing::free_loopback_port()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string err_path = (folder_.path() / "err").string();
    std::vector<std::string> entries = testing::merged_environment(env);
    std::vector<std::string> args = {testing::built_program("tandor"), "serve", "--addr",
                                     "127.0.0.1:" + std::to_string(port_)};
    auto envp = testing::c_strings(entries);
    auto argv = testing::c_strings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (mode == Stdout::Closed) {
      ::close(fds[0]);
    } else {
      out_ = fds[0];
    }
  }
  ~PipedRelay() {
    kill(SIGTERM);
    if (out_ >= 0) ::close(out_);
  }
  PipedRelay(const PipedRelay&) = delete;
  PipedRelay& operator=(const PipedRelay&) = delete;

  std::uint16_t port() const { return port_; }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string err() const { return testing::read_folder(folder_.path()); }

  // What stdout holds now, read until it stays empty for a moment.
  std::string read_out() {
    std::string text;
    char buffer[4096];
    pollfd readable{.fd = out_, .events = POLLIN, .revents = 0};
    while (::poll(&readable, 1, 300) > 0) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  testing::TempFolder folder_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// The status of GET /health, 0 for none, and how long it took.
std::pair<int, std::chrono::milliseconds> health(std::uint16_t port) {
  const auto started = std::chrono::steady_clock::now();
  const auto answer = testing::http_exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return {answer.status,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)};
}

bool wait_until_serving(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    if (health(port).first == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Opens and closes `rooms` rooms one after the other: each prints "[signal] room closed". True
// when every host got its code.
bool open_and_close_rooms(std::uint16_t port, int rooms) {
  for (int i = 0; i < rooms; ++i) {
    try {
      testing::RelaySocket host(port);
      host.send(R"({"type":"host"})");
      auto hosting = host.receive(5);
      if (!hosting || hosting->find("\"hosting\"") == std::string::npos) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

// The same, given up on after `limit`: a relay whose workers hang is killed so the test can end.
bool open_and_close_rooms_within(PipedRelay& relay, int rooms, std::chrono::seconds limit) {
  auto opening = std::async(std::launch::async, [&] { return open_and_close_rooms(relay.port(), rooms); });
  if (opening.wait_for(limit) == std::future_status::ready) return opening.get();
  relay.kill(SIGKILL);
  opening.wait();
  return false;
}

TEST(RelayOutput, AClosedStdoutNeitherEndsNorStopsTheRelay) {
  PipedRelay relay(Stdout::Closed);
  ASSERT_TRUE(wait_until_serving(relay.port())) << relay.err();
  EXPECT_TRUE(open_and_close_rooms_within(relay, 20, 30s));
  EXPECT_TRUE(relay.alive());
  EXPECT_EQ(health(relay.port()).first, 200);
}

TEST(RelayOutput, AStdoutNobodyReadsStallsNoWorkerAndTheLossIsCounted) {
  PipedRelay relay(Stdout::Unread);
  ASSERT_TRUE(wait_until_serving(relay.port())) << relay.err();
  // 21 bytes a line: far more than the one-page pipe and the relay's queue of 1,024 lines hold.
  ASSERT_TRUE(open_and_close_rooms_within(relay, 1'500, 60s)) << "the relay stalled behind its stdout";
  const auto [status, took] = health(relay.port());
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, 1s);

  // Reading again lets the stuck writer go on; it says how many lines were lost before more come.
  std::string out = relay.read_out();
  ASSERT_TRUE(open_and_close_rooms(relay.port(), 1));
  out += relay.read_out();
  EXPECT_TRUE(out.starts_with("Discord login: ")) << out.substr(0, 200);
  EXPECT_NE(out.find("tandor relay listening on 127.0.0.1:"), std::string::npos);
  const auto notice = out.find(" lines dropped: the output was not read in time\n");
  ASSERT_NE(notice, std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("[signal] room closed\n")) << out.substr(out.size() - std::min<std::size_t>(out.size(), 200));
  // Whole lines only, whatever was lost between them.
  std::istringstream lines(out);
  int start_up = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[output] ")) continue;
    if (start_up++ < 5) continue;  // Discord, sessions, reports, proxies, listening
    EXPECT_EQ(line, "[signal] room closed");
  }
}

TEST(RelayOutput, AnInnerErrorFromOutsideStaysOnOneLine) {
  // A table service whose reason phrase carries C1 controls (NEL, CSI) and DEL-free text after it.
  testing::TcpTestServer table([](int fd) {
    testing::read_http_head(fd);
    testing::write_all(fd,
                       "HTTP/1.1 500 Broken\xC2\x85[auth] forged line\xC2\x9B" "31m\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n");
  });
  PipedRelay relay(Stdout::Closed, {{"TANDOR_TABLE_ACCOUNT", "acct1"},
                                    {"TANDOR_TABLE_KEY", "a2V5"},
                                    {"TANDOR_TABLE_NAME", "relaytable"},
                                    {"TANDOR_TABLE_ENDPOINT", "http://127.0.0.1:" + std::to_string(table.port())}});
  ASSERT_TRUE(wait_until_serving(relay.port())) << relay.err();
  testing::RelaySocket client(relay.port());
  client.send(R"({"type":"authenticate","session":"some-token"})");
  std::string err;
  for (int i = 0; i < 100 && err.find("[auth] session lookup failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    err = relay.err();
  }
  const auto start = err.find("[auth] session lookup failed: ");
  ASSERT_NE(start, std::string::npos) << err;
  const std::string line = err.substr(start, err.find('\n', start) - start);
  EXPECT_NE(line.find("(500 Broken [auth] forged line 31m)"), std::string::npos) << line;
}

}  // namespace
}  // namespace tandor::relay
