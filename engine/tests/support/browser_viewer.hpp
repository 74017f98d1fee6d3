#pragma once
// Test support: Debian's headless Chromium as a viewer of `tandor host`. The server that gives
// it the viewer page and keeps the newest report the page posts, the browser itself in a process
// group of its own, and the default route its WebRTC needs before it gathers any candidate.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::engine::testing {

// The installed browser's path, or empty.
std::string chromium_path();

class PageServer {
 public:
  // On `address`, which must be an address of the namespace this thread is in.
  explicit PageServer(const std::string& address = "127.0.0.1");
  std::uint16_t port() const { return server_.port(); }
  // The page's newest report.
  std::optional<json::Value> report() const;

 private:
  void serve(int fd);

  mutable std::mutex mutex_;
  std::string report_;
  tandor::testing::TcpTestServer server_;
};

// Chromium's WebRTC gathers candidates only with a default route; one via the veth peer of the
// test namespace reaches nothing. Removed again at the end if it was added here.
class DefaultRoute {
 public:
  DefaultRoute();
  ~DefaultRoute();
  DefaultRoute(const DefaultRoute&) = delete;
  DefaultRoute& operator=(const DefaultRoute&) = delete;

 private:
  bool added_ = false;
};

// The browser opening `url`, inside `network_namespace` when given, with `environment` changed
// from this process's (a sound server, say), killed with its whole group.
class Browser {
 public:
  Browser(const std::string& program, const std::string& url, const std::filesystem::path& profile,
          const std::filesystem::path& log, const std::optional<std::string>& network_namespace = std::nullopt,
          const tandor::testing::EnvironmentChanges& environment = {});
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tandor::engine::testing
