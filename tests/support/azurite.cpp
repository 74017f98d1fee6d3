/*
 * Runs the Azurite storage emulator as a child process for tests and talks to it over plain
 * sockets. start launches it in its own process group, polls its log for the ports it was given,
 * and returns an object that owns the process until the destructor kills it. The table and blob
 * calls each build an HTTP request as text, sign it with the emulator's account key and pass it to
 * exchange, which uses a new connection every time. Failures come back as error results carrying a
 * message.
 */
#include "tests/support/azurite.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "relay/src/storage/shared_key.hpp"

extern char** environ;

namespace tandor::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTableVersion = "2019-02-02";
// Sent as x-ms-version and also part of the signed text, so both places must use this one
// constant.
constexpr std::string_view kBlobVersion = "2021-12-02";

// A file that cannot be opened gives an empty string, which lets start poll the log before the
// child has created it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port in "Azurite {service} service is successfully listening at http://127.0.0.1:{port}".
std::optional<std::uint16_t> listening_port(std::string_view log, std::string_view service) {
  const std::string marker = fmt::format("Azurite {} service is successfully listening at http://127.0.0.1:", service);
  auto at = log.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  unsigned port = 0;
  std::size_t digits = 0;
  // The limit is checked after each digit, so port cannot overflow however long the digits run. A
  // log that stops at ":4915" may be the first part of ":49152", which is why some character must
  // follow the digits before the port is accepted.
  for (std::size_t i = at + marker.size(); i < log.size() && log[i] >= '0' && log[i] <= '9'; ++i, ++digits) {
    port = port * 10 + static_cast<unsigned>(log[i] - '0');
    if (port > 65535) return std::nullopt;
  }
  if (digits == 0 || at + marker.size() + digits >= log.size()) return std::nullopt;  // line not finished yet
  return static_cast<std::uint16_t>(port);
}

// Returns a connected socket that the caller must close, or -1. Close-on-exec keeps it from
// leaking into programs started meanwhile.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Bounds each blocking send and receive to 15 seconds, so a silent emulator cannot hang a test.
  timeval timeout{.tv_sec = 15, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One parsed response: head is the status line and headers without the closing blank line, and
// body has any chunked framing removed.
struct Answer {
  int status = 0;
  std::string head{};
  std::string body{};
};

// Joins the chunks of a chunked body. For "4\r\nabcd\r\n0\r\n\r\n" the size line ends at 1, four
// bytes are taken from 3, and at moves to 3 + 4 + 2 = 9, where size 0 ends the loop.
std::string dechunk(std::string_view body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    auto line_end = body.find("\r\n", at);
    if (line_end == std::string_view::npos) break;
    std::size_t size = std::stoul(std::string(body.substr(at, line_end - at)), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

// One request on its own connection, read until the emulator closes it.
Result<Answer> exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  if (fd < 0) return fail(fmt::format("cannot connect to the emulator on port {}", port));
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return, where SIGPIPE would by default kill the test process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return fail("cannot send to the emulator");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[4096];
  // The end of the answer is the end of the stream, so every request must carry "Connection:
  // close"; on a kept-alive connection this would wait for the receive timeout.
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto head_end = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return fail("the emulator sent no HTTP answer");
  Answer answer;
  // "HTTP/1.1 " is 9 characters long, so atoi starts at the status code and stops at the space:
  // "HTTP/1.1 201 Created" gives 201.
  answer.status = std::atoi(raw.c_str() + 9);
  answer.head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  // Header names are case-insensitive, so the search runs on a lowered copy and answer.head keeps
  // its spelling.
  std::string lower_head = answer.head;
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_head.find("transfer-encoding: chunked") != std::string::npos) answer.body = dechunk(answer.body);
  return answer;
}

std::string now_date() { return tandor::relay::storage::http_date(std::chrono::system_clock::now()); }

Result<std::string> sign(std::string_view string_to_sign) {
  return tandor::relay::storage::sign_with_account_key(kAzuriteKey, string_to_sign);
}

// The SharedKey string-to-sign of a request without body headers, with x-ms-date and x-ms-version.
std::string blob_string_to_sign(std::string_view verb, std::string_view date, std::string_view resource) {
  // Each empty line after the verb holds the place of a standard header that is not signed with a
  // value, so their number must not change. Content-Length stays empty here even when the request
  // sends 0. The x-ms- headers must be in alphabetical order, date before version.
  return fmt::format("{}\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:{}\nx-ms-version:{}\n{}", verb, date, kBlobVersion, resource);
}

}  // namespace

// Returns once both services accept connections. From the moment pid_ is set, every failing return
// destroys the object, and with it the child.
Result<std::unique_ptr<Azurite>> Azurite::start(std::chrono::seconds limit) {
  const std::string program = TANDOR_AZURITE_PROGRAM;
  // Checked before the fork because a failed execve in the child would show here only as an early
  // exit.
  if (::access(program.c_str(), X_OK) != 0) {
    return fail(fmt::format("{} is missing: run npm ci in tools/node", program));
  }
  std::unique_ptr<Azurite> azurite(new Azurite());
  const std::filesystem::path log_path = azurite->folder_.path() / "azurite.log";
  const std::string workspace = azurite->folder_.path().string();

  // Port 0 lets the system choose free ports, so several emulators can run side by side; the real
  // numbers are then read from the log.
  std::vector<std::string> args = {program,          "--disableTelemetry", "--inMemoryPersistence", "--loose",
                                   "--silent",       "--blobHost",         "127.0.0.1",             "--blobPort",
                                   "0",              "--tableHost",        "127.0.0.1",             "--tablePort",
                                   "0",              "--queueHost",        "127.0.0.1",             "--queuePort",
                                   "0"};
  // These pointers refer into the strings of args, which must stay unchanged until execve. They
  // and log_text are prepared before the fork because the child may not allocate memory.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log_text = log_path.string();

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(system_error("fork", errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent, and this comparison catches that.
    if (::getppid() != parent) ::_exit(127);
    int null_in = ::open("/dev/null", O_RDONLY);
    // Becomes both stdout and stderr, so start finds the port lines and any startup error in the
    // same file.
    int log = ::open(log_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_in < 0 || log < 0 || ::chdir(workspace.c_str()) != 0) ::_exit(127);
    ::dup2(null_in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  // From here on the destructor kills and reaps the child.
  azurite->pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string log = read_text(log_path);
    auto blob = listening_port(log, "Blob");
    auto table = listening_port(log, "Table");
    if (blob && table) {
      azurite->blob_port_ = *blob;
      azurite->table_port_ = *table;
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so its number may be reused; -1 keeps the destructor
      // from signalling some other process group.
      azurite->pid_ = -1;
      return fail(fmt::format("the emulator exited before it listened: {}", log));
    }
    if (std::chrono::steady_clock::now() > deadline) return fail(fmt::format("the emulator did not start: {}", log));
    std::this_thread::sleep_for(20ms);
  }
  // The ports so far come from log text alone; a trial connection to each proves that it answers.
  for (std::uint16_t port : {azurite->blob_port_, azurite->table_port_}) {
    int fd = connect_loopback(port);
    if (fd < 0) return fail(fmt::format("the emulator does not answer on port {}", port));
    ::close(fd);
  }
  return azurite;
}

// Kills the whole group, so processes the emulator started in it go too, then waits so that no
// zombie is left. folder_ is destroyed after this body, when the emulator no longer runs in it.
Azurite::~Azurite() {
  if (pid_ <= 0) return;
  ::killpg(pid_, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait before the child is reaped, so EINTR means trying again.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string Azurite::table_endpoint() const { return fmt::format("http://127.0.0.1:{}/{}", table_port_, kAzuriteAccount); }

std::map<std::string, std::string> Azurite::relay_table_environment(std::string_view table) const {
  return {{"TANDOR_TABLE_ACCOUNT", std::string(kAzuriteAccount)},
          {"TANDOR_TABLE_KEY", std::string(kAzuriteKey)},
          {"TANDOR_TABLE_NAME", std::string(table)},
          {"TANDOR_TABLE_ENDPOINT", table_endpoint()}};
}

std::string Azurite::blob_endpoint() const { return fmt::format("http://127.0.0.1:{}/{}", blob_port_, kAzuriteAccount); }

Status Azurite::create_table(std::string_view name) const {
  // Taken once and used in both the signature and the header; two calls could fall in different
  // seconds and the signature would not match.
  const std::string date = now_date();
  // SharedKeyLite for tables signs just the date and the resource. The account appears twice, once
  // as the signing prefix and once because the emulator's URL path begins with it.
  auto signature = sign(fmt::format("{}\n/{}/{}/Tables", date, kAzuriteAccount, kAzuriteAccount));
  if (!signature) return fail(signature.error());
  // Doubled braces are literal ones, so the name "relay" gives {"TableName":"relay"}. The name
  // goes in unescaped and must not contain quotes or backslashes.
  const std::string body = fmt::format(R"({{"TableName":"{}"}})", name);
  const std::string request = fmt::format(
      "POST /{0}/Tables HTTP/1.1\r\nHost: 127.0.0.1:{1}\r\nx-ms-date: {2}\r\nx-ms-version: {3}\r\n"
      "Accept: application/json;odata=nometadata\r\nContent-Type: application/json\r\nContent-Length: {4}\r\n"
      "Authorization: SharedKeyLite {0}:{5}\r\nConnection: close\r\n\r\n{6}",
      kAzuriteAccount, table_port_, date, kTableVersion, body.size(), *signature, body);
  auto answer = exchange(table_port_, request);
  if (!answer) return fail(answer.error());
  // The service may answer 201 with the new entity or 204 without a body. Anything else is an
  // error, including the conflict for a table that already exists.
  if (answer->status != 201 && answer->status != 204) {
    return fail(fmt::format("creating table {} answered {}: {}", name, answer->status, answer->body));
  }
  return {};
}

Status Azurite::create_container(std::string_view name) const {
  const std::string date = now_date();
  // The query parameter must be signed too, as "name:value" on its own line, and has to agree with
  // ?restype=container in the request.
  const std::string resource = fmt::format("/{}/{}/{}\nrestype:container", kAzuriteAccount, kAzuriteAccount, name);
  auto signature = sign(blob_string_to_sign("PUT", date, resource));
  if (!signature) return fail(signature.error());
  const std::string request = fmt::format(
      "PUT /{0}/{1}?restype=container HTTP/1.1\r\nHost: 127.0.0.1:{2}\r\nx-ms-date: {3}\r\nx-ms-version: {4}\r\n"
      "Content-Length: 0\r\nAuthorization: SharedKey {0}:{5}\r\nConnection: close\r\n\r\n",
      kAzuriteAccount, name, blob_port_, date, kBlobVersion, *signature);
  auto answer = exchange(blob_port_, request);
  if (!answer) return fail(answer.error());
  if (answer->status != 201) return fail(fmt::format("creating container {} answered {}: {}", name, answer->status, answer->body));
  return {};
}

// path is the container and blob name joined by a slash, with no leading slash. It goes unescaped
// into both the signature and the request line, so it must already be valid in a URL.
Result<std::string> Azurite::read_blob(std::string_view path) const {
  const std::string date = now_date();
  auto signature = sign(blob_string_to_sign("GET", date, fmt::format("/{}/{}/{}", kAzuriteAccount, kAzuriteAccount, path)));
  if (!signature) return fail(signature.error());
  const std::string request = fmt::format(
      "GET /{0}/{1} HTTP/1.1\r\nHost: 127.0.0.1:{2}\r\nx-ms-date: {3}\r\nx-ms-version: {4}\r\n"
      "Authorization: SharedKey {0}:{5}\r\nConnection: close\r\n\r\n",
      kAzuriteAccount, path, blob_port_, date, kBlobVersion, *signature);
  auto answer = exchange(blob_port_, request);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail(fmt::format("reading blob {} answered {}", path, answer->status));
  // body is a member of answer, which a plain return would copy.
  return std::move(answer->body);
}

}  // namespace tandor::testing
