#pragma once
// Test support: nginx in front of a relay, run from the site file the repository ships
// (relay/deploy/nginx/tandor-relay.conf). Only the example values an admin would replace are
// replaced (the name, the certificate paths, the listen and relay addresses); every directive is
// the shipped one. nginx runs as this user, its own files in a test folder, on 127.0.0.1.
//
// The relay's name is kRelayProxyHost, which the test certificates are signed for and which
// nothing resolves but hosts_resolver: client_environment() preloads it into a client program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/support/engine_process.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/test_sockets.hpp"

namespace tandor::testing {

class NginxRelayProxy {
 public:
  // In front of the relay on 127.0.0.1:`relay_port`; its certificate and files go into `folder`.
  NginxRelayProxy(std::uint16_t relay_port, const std::filesystem::path& folder);
  ~NginxRelayProxy();
  NginxRelayProxy(const NginxRelayProxy&) = delete;
  NginxRelayProxy& operator=(const NginxRelayProxy&) = delete;

  bool running() const { return port_ != 0; }
  // Why it did not start: nginx's own words.
  std::string failure() const { return failure_; }
  // What nginx wrote to its error log (warnings and worse), for a failure message.
  std::string log() const { return nginx_ ? nginx_->err() : failure_; }
  std::uint16_t port() const { return port_; }
  const TestCertificates& certificates() const { return certificates_; }

  // "wss://{kRelayProxyHost}:{port}/ws", as a client is told to use.
  std::string relay_url() const;
  // Where nginx listens, for raw clients that pick their own source address.
  TcpTarget target(std::string source = {}) const { return TcpTarget{.port = port_, .source = std::move(source)}; }
  // The environment a client program needs to reach and trust it: the name resolved, the CA.
  EngineProcess::Environment client_environment() const;

 private:
  TestCertificates certificates_;
  std::uint16_t port_ = 0;
  std::string failure_;
  std::unique_ptr<EngineProcess> nginx_;
};

// A TLS connection to `target` checked against `ca` for `server_name`, with a plain socket on the
// test's side: what the test writes to fd() goes out encrypted, and what comes back is readable
// there, until either end closes. fd() is -1 when the handshake failed.
class TlsTunnel {
 public:
  TlsTunnel(const TcpTarget& target, std::string_view server_name, const std::filesystem::path& ca);
  ~TlsTunnel();
  TlsTunnel(const TlsTunnel&) = delete;
  TlsTunnel& operator=(const TlsTunnel&) = delete;

  // The test's end; whoever closes it ends the connection.
  int fd() const { return fd_; }
  // Hands the test's end over to an owner that will close it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  int network_ = -1;
  std::thread pump_;
};

// One HTTP request ("GET /auth/start") with `headers` over its own TLS connection to nginx: the
// status (0 when no answer came) and the body.
std::pair<int, std::string> https_call(const NginxRelayProxy& nginx, const std::string& source,
                                       const std::string& request_line, const std::string& headers = "");

}  // namespace tandor::testing
