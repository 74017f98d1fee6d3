#pragma once
// Test support: a proxy on 127.0.0.1, as an office network puts in front of the client
// (https_proxy or http_proxy=http://127.0.0.1:{port}). It answers CONNECT for a loopback host, or
// for kBehindProxyHost, which it alone resolves, with a head of its own, "HTTP/1.1 200 Connection
// established" and a header, then carries bytes both ways until either side closes. Any other
// request, or a host off this machine, gets 403, but its head is kept: what a real proxy would
// have read.

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

// The variables a desktop session that exports a proxy for everything sets, in both cases, and
// those it leaves unset.
inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy", "ALL_PROXY"};
inline constexpr const char* kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

class ConnectProxy {
 public:
  ConnectProxy();

  // "http://127.0.0.1:{port}", for the proxy variables.
  std::string url() const;
  // Names this proxy in every proxy variable and clears no_proxy.
  void export_everywhere(ScopedEnv& env) const;
  // The "host:port" of every tunnel it opened, in order.
  std::vector<std::string> tunnels() const;
  // The head of every request sent to the proxy itself (CONNECT or not), in order.
  std::vector<std::string> heads() const;

 private:
  void serve(int client);

  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  std::vector<std::string> heads_;
  TcpTestServer server_;
};

}  // namespace tandor::testing
