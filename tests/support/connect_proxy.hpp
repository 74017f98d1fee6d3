#pragma once
// Test support: an HTTPS proxy on 127.0.0.1, as an office network puts in front of the client
// (https_proxy=http://127.0.0.1:{port}). It answers CONNECT for a loopback host with a head of its
// own, "HTTP/1.1 200 Connection established" and a header, then carries bytes both ways until
// either side closes. Any other request, or a host off this machine, gets 403.

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

class ConnectProxy {
 public:
  ConnectProxy();

  // "http://127.0.0.1:{port}", for https_proxy.
  std::string url() const;
  // The "host:port" of every tunnel it opened, in order.
  std::vector<std::string> tunnels() const;

 private:
  void serve(int client);

  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  TcpTestServer server_;
};

}  // namespace tandor::testing
