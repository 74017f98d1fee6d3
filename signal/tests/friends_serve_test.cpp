// POST and GET /friends through the real `tandor serve` on a loopback port: the body limit holds on
// the wire, whether the client declares the length or sends chunks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"

// POSIX leaves this declaration to the program. Relay::start copies the list to build the relay's
// environment.
extern char** environ;

namespace tandor::signal {
namespace {

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one. The
// port is released again on return, so another process may take it before the relay binds it;
// Relay therefore tries several.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A file that does not exist yet gives an empty string, so start() can poll for output before the
// relay has written any.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One relay in memory mode for the whole suite.
class Relay {
 public:
  // Each failed start leaves port_ at 0, which is what the loop tests. After five failures it
  // stays 0 and SetUp fails each test.
  Relay() {
    char folder[] = "/tmp/relay-friends-XXXXXX";
    folder_ = ::mkdtemp(folder);
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start(free_port());
  }
  // pid_ is set once the relay has said it is listening, so a failed start leaves nothing to stop
  // here. The wait reaps the child after SIGTERM.
  ~Relay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  // Sets pid_ and port_ together on success, and neither on failure.
  void start(std::uint16_t port) {
    const std::string program = testing::built_program("tandor");
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    const std::string out = folder_ + "/out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to a file that the loop below polls. O_TRUNC empties it for each
    // attempt, so an earlier attempt's output is not read again.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{program, "serve", "--addr", addr};
    // These pointers lead into the strings of `args`, which must not change until the spawn. The
    // list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The friends graph in memory, whatever the calling environment holds.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("TANDOR_TABLE_")) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    // Taken after env_text is complete: growing that vector could move its strings and leave the
    // pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(out).find("tandor relay listening on " + addr) != std::string::npos) {
        pid_ = pid;
        port_ = port;
        return;
      }
      // WNOHANG gives 0 while the child runs. Its pid means it has exited and is now reaped, so no
      // kill is needed.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // the port was taken: try another
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::string folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The relay starts at the first call and is stopped by the destructor at program exit.
Relay& relay() {
  static Relay instance;
  return instance;
}

// status stays 0 when the answer has no readable HTTP/1.1 status line.
struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `request` whole and reads until the relay closes the connection.
HttpAnswer exchange(const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(relay().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // If the relay keeps the connection open, read fails after five seconds without data and the
  // loop ends with what has arrived.
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  testing::write_all(fd, request);
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  HttpAnswer answer;
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &answer.status);
  // Without a blank line the whole answer becomes the head and the body stays empty.
  const auto split = all.find("\r\n\r\n");
  answer.head = all.substr(0, split);
  if (split != std::string::npos) answer.body = all.substr(split + 4);
  return answer;
}

// "Connection: close" matters: exchange() finds the end of the answer by the relay closing.
std::string post(const std::string& body, const std::string& content_type = "application/json") {
  return "POST /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A Change padded with blanks to `size` bytes.
std::string change_of_size(std::size_t size) {
  // The text is 36 bytes, so size 40 adds four blanks, which JSON allows after a value. A size
  // below 36 would cut the object.
  std::string body = R"({"action":"request","target_id":"9"})";
  body.resize(size, ' ');
  return body;
}

class FriendsServe : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so nothing connects to port 0.
  void SetUp() override { ASSERT_NE(relay().port(), 0) << "the relay did not start"; }
};

TEST_F(FriendsServe, APostBodyOf4097BytesIsRefusedAnd4096Pass) {
  const std::string too_large = "failed to buffer the request body: length limit exceeded";

  const auto declared = exchange(post(change_of_size(4097)));
  EXPECT_EQ(declared.status, 413) << declared.head;
  EXPECT_EQ(declared.body, too_large);

  const std::string body = change_of_size(4097);
  char size_line[16];
  // Chunk sizes are hexadecimal: 4097 bytes are announced as "1001".
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
  const auto chunked = exchange(
      "POST /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      std::string(size_line) + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 413) << chunked.head;
  EXPECT_EQ(chunked.body, too_large);

  // Exactly at the limit the body is read, and the request goes on to authentication.
  const auto at_limit = exchange(post(change_of_size(4096)));
  // The request carries no session, so 401 shows that it got past the size check.
  EXPECT_EQ(at_limit.status, 401) << at_limit.head;
  EXPECT_EQ(at_limit.body, "");
}

TEST_F(FriendsServe, OtherRefusalsOnTheWire) {
  const auto not_json = exchange(post(change_of_size(40), "text/plain"));
  EXPECT_EQ(not_json.status, 415);
  // The JSON stops after the colon. 400 instead of 401 shows that the body is parsed before the
  // session is checked.
  const auto malformed = exchange(post("{\"action\":"));
  EXPECT_EQ(malformed.status, 400);
  const auto listing = exchange("GET /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(listing.status, 401);
  EXPECT_EQ(listing.body, "");
  // A session that is given but unknown gets an explanation, while a missing one gets an empty
  // body.
  const auto stranger =
      exchange("GET /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer nobody\r\n\r\n");
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.body, "unknown or expired session");
}

}  // namespace
}  // namespace tandor::signal
