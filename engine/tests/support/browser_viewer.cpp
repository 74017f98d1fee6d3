/*
 * Runs a headless browser against a small page server and collects what the page reports. The
 * browser fetches the page from PageServer, the page posts JSON to /report, and the test polls
 * report() for the latest body. Requests and polls may come from different threads, so they share
 * the body under a mutex. A DefaultRoute has to exist before the browser gathers its candidates.
 */
#include "engine/tests/support/browser_viewer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "common/json/reader.hpp"
#include "engine/tests/host/browser_viewer_page.hpp"
#include "tests/support/run_process.hpp"

namespace tandor::engine::testing {

std::string chromium_path() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// server_ is the last member, so the mutex and the report exist before a request can reach serve()
// and outlive the server at the end.
PageServer::PageServer(const std::string& address) : server_([this](int fd) { serve(fd); }, address) {}

// Empty until the first post, and also when the newest body is not valid JSON.
std::optional<json::Value> PageServer::report() const {
  std::lock_guard lock(mutex_);
  if (report_.empty()) return std::nullopt;
  auto parsed = json::parse(report_);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void PageServer::serve(int fd) {
  std::string head = tandor::testing::read_http_head(fd);
  std::string target = tandor::testing::request_target(head);
  if (target.starts_with("/report")) {
    std::size_t length = 0;
    // The 16 skips "Content-Length: " itself. Without that header the length stays 0 and an empty
    // report is stored.
    if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    std::string body = tandor::testing::read_exactly(fd, length);
    {
      // The body is read before locking, so a slow sender does not hold up report().
      std::lock_guard lock(mutex_);
      report_ = std::move(body);
    }
    tandor::testing::write_all(fd, tandor::testing::http_response(200, "OK", "{}"));
    return;
  }
  tandor::testing::write_all(fd, tandor::testing::http_response(200, "OK", host::testing::kBrowserViewerPage, "text/html"));
}

DefaultRoute::DefaultRoute() {
  auto shown = tandor::testing::run_process({"ip", "route", "show", "default"});
  // An existing default route is left alone, and added_ stays false so the destructor does not
  // remove it.
  if (!shown.out.empty()) return;
  auto added = tandor::testing::run_process({"ip", "route", "add", "default", "via", "10.77.0.2"});
  added_ = added.exit_code == 0;
}

DefaultRoute::~DefaultRoute() {
  if (added_) tandor::testing::run_process({"ip", "route", "del", "default", "via", "10.77.0.2"});
}

Browser::Browser(const std::string& program, const std::string& url, const std::filesystem::path& profile,
                 const std::filesystem::path& log, const std::optional<std::string>& network_namespace,
                 const tandor::testing::EnvironmentChanges& environment) {
  // posix_spawn does not search PATH, so `ip` needs its full path here.
  std::vector<std::string> args;
  // `ip netns exec` replaces itself with the browser, so the group stays the browser's.
  if (network_namespace) args = {"/usr/sbin/ip", "netns", "exec", *network_namespace};
  args.insert(args.end(), {program,
                           "--headless",
                           "--disable-gpu",
                           "--disable-quic",
                           "--no-first-run",
                           "--disable-background-networking",
                           "--disable-component-update",
                           "--disable-sync",
                           "--autoplay-policy=no-user-gesture-required",
                           // Plain host candidates: the host cannot resolve mDNS names.
                           "--disable-features=WebRtcHideLocalIpsWithMdns",
                           "--enable-logging=stderr",
                           "--user-data-dir=" + profile.string()});
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.push_back(url);
  std::vector<char*> argv = tandor::testing::c_strings(args);
  std::vector<std::string> entries = tandor::testing::merged_environment(environment);
  std::vector<char*> envp = tandor::testing::c_strings(entries);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new group numbered like its own pid, which the destructor needs
  // to kill its helper processes too.
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

Browser::~Browser() {
  // With pid_ at -1, kill(-pid_) would signal process 1, and with 0 the caller's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tandor::engine::testing
