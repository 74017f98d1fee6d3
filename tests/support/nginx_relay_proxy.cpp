/*
 * Puts nginx in front of a relay, using a rewritten copy of the shipped site file, and gives tests
 * TLS connections to it. The NginxRelayProxy constructor fills a port and the test certificates
 * into the site text, starts nginx and probes until the port accepts. TlsTunnel carries one
 * connection: a thread moves bytes between a socket pair and the TLS session, so the test handles
 * plain bytes. https_call uses both for a single request. A failed start leaves port_ at 0 and a
 * failed handshake leaves fd() at -1, so callers test those first.
 */
#include "tests/support/nginx_relay_proxy.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/read_file.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {
namespace {

using namespace std::chrono_literals;

// Replaces every `from` in `text`; false when there was none, so that a site file which no longer
// has the example value fails the test instead of going untested.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

// nginx's own settings for a run as this user, with every file of its in `folder`.
std::string main_config(const std::filesystem::path& folder, const std::filesystem::path& site) {
  const std::string at = folder.string();
  // Without a daemon or a master process, nginx stays the one process that was spawned, so ended()
  // and err() speak of nginx itself. The temp paths are set because the built-in ones may lie
  // where this user cannot write.
  return "daemon off;\nmaster_process off;\npid " + at + "/nginx.pid;\nerror_log stderr warn;\n"
         "events { worker_connections 1024; }\n"
         "http {\n  access_log off;\n"
         "  client_body_temp_path " + at + "/body;\n  proxy_temp_path " + at + "/proxy;\n"
         "  fastcgi_temp_path " + at + "/fastcgi;\n  uwsgi_temp_path " + at + "/uwsgi;\n"
         "  scgi_temp_path " + at + "/scgi;\n"
         "  include " + site.string() + ";\n}\n";
}

bool accepts(std::uint16_t port) {
  const int fd = open_tcp(TcpTarget{.port = port}, 200ms);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The network side is non-blocking: a blocking read there would sit on records that carry no
// data (TLS 1.3 session tickets) while the test's next bytes wait to go out.
bool tls_write(SSL* tls, int network, const char* data, int size) {
  for (;;) {
    // Without partial writes enabled, a positive result means that all `size` bytes were taken.
    // After a WANT error OpenSSL expects the same call again, so data and size stay unchanged
    // across the loop.
    const int n = SSL_write(tls, data, size);
    if (n > 0) return true;
    const int error = SSL_get_error(tls, n);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    // The side to wait for follows the error, not the call: a TLS write can need incoming bytes
    // before it can go on.
    pollfd ready{.fd = network, .events = static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), .revents = 0};
    if (::poll(&ready, 1, 5000) <= 0) return false;
  }
}

// Serves both directions from one thread, because an SSL object must not be used by two threads at
// once. It returns when either end closes or fails; the caller then frees the session.
void pump(SSL* tls, int local, int network) {
  ::fcntl(network, F_SETFL, ::fcntl(network, F_GETFL) | O_NONBLOCK);
  std::vector<char> buffer(16384);
  for (;;) {
    pollfd ends[2] = {{.fd = local, .events = POLLIN, .revents = 0}, {.fd = network, .events = POLLIN, .revents = 0}};
    // Bytes that OpenSSL has already decrypted do not make the socket readable, so polling while
    // some are pending could sleep on them. When poll is skipped, revents stay 0 and this pass
    // serves the TLS side alone.
    if (SSL_pending(tls) == 0 && ::poll(ends, 2, -1) < 0) return;
    if (SSL_pending(tls) > 0 || ends[1].revents != 0) {
      const int n = SSL_read(tls, buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) {
        if (!write_all(local, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
      } else if (const int error = SSL_get_error(tls, n); error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return;
      }
    }
    // Any event counts, a hang-up included: the read then gives 0 and ends the pump.
    if (ends[0].revents != 0) {
      const ssize_t n = ::read(local, buffer.data(), buffer.size());
      if (n <= 0 || !tls_write(tls, network, buffer.data(), static_cast<int>(n))) return;
    }
  }
}

}  // namespace

NginxRelayProxy::NginxRelayProxy(std::uint16_t relay_port, const std::filesystem::path& folder)
    : certificates_(make_test_certificates(folder)) {
  const char* source = std::getenv("TANDOR_SOURCE_DIR");
  if (source == nullptr) {
    failure_ = "TANDOR_SOURCE_DIR is not set; run the tests through ctest";
    return;
  }
  // An unreadable file becomes empty text, so the first replacement below fails and sets failure_.
  const std::string shipped = read_whole_file(std::filesystem::path(source) / "relay/deploy/nginx/tandor-relay.conf").value_or("");
  // The port can be taken between the lookup and nginx's bind, so another is tried. Each try
  // starts again from the shipped text, which still holds the example values.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const std::uint16_t port = free_loopback_port();
    std::string site = shipped;
    const std::string listen = std::to_string(port) + " ssl;";
    const std::pair<std::string_view, std::string> examples[] = {
        {"/etc/letsencrypt/live/relay.example.org/fullchain.pem", certificates_.server_cert.string()},
        {"/etc/letsencrypt/live/relay.example.org/privkey.pem", certificates_.server_key.string()},
        {"relay.example.org", std::string(kRelayProxyHost)},
        {"listen 443 ssl;", "listen 127.0.0.1:" + listen},
        {"listen [::]:443 ssl;", "listen [::1]:" + listen},
        {"127.0.0.1:9000", "127.0.0.1:" + std::to_string(relay_port)},
    };
    for (const auto& [from, to] : examples) {
      if (!replace_all(site, from, to)) {
        failure_ = "the shipped site file no longer holds \"" + std::string(from) + "\"";
        return;
      }
    }
    const auto site_path = folder / "tandor-relay.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // nginx reads it.
    std::ofstream(site_path) << site;
    const auto config = folder / "nginx.conf";
    std::ofstream(config) << main_config(folder, site_path);
    // The "-e" option sends messages to stderr even before nginx has read error_log from its
    // configuration.
    nginx_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"-p", folder.string(), "-c", config.string(), "-e", "stderr"},
        EngineProcess::Environment{}, std::nullopt, "/usr/sbin/nginx");
    for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
      if (accepts(port)) {
        port_ = port;
        return;
      }
      // An nginx that has exited will not listen any more, so the rest of the 10 s is not waited
      // out.
      if (nginx_->ended()) break;
      std::this_thread::sleep_for(50ms);
    }
    // The error text is copied first, since reset() drops the process that holds it.
    failure_ = "nginx did not listen: " + nginx_->err();
    nginx_.reset();
  }
}

NginxRelayProxy::~NginxRelayProxy() = default;

std::string NginxRelayProxy::relay_url() const {
  return "wss://" + std::string(kRelayProxyHost) + ":" + std::to_string(port_) + "/ws";
}

EngineProcess::Environment NginxRelayProxy::client_environment() const {
  return {{"SSL_CERT_FILE", certificates_.ca.string()},
          {"LD_PRELOAD", built_program("tandor-hosts-resolver.so")},
          {"TANDOR_TEST_HOSTS", std::string(kRelayProxyHost) + "=127.0.0.1"}};
}

TlsTunnel::TlsTunnel(const TcpTarget& target, std::string_view server_name, const std::filesystem::path& ca) {
  // Either end may go first; a write to the one that went must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  network_ = open_tcp(target);
  if (network_ < 0) return;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr);
  SSL* tls = SSL_new(context);
  const std::string name(server_name);
  // This name tells the server which host is wanted. The check of the certificate against the name
  // comes from SSL_set1_host.
  SSL_set_tlsext_host_name(tls, name.c_str());
  SSL_set1_host(tls, name.c_str());
  // The descriptor is lent, not given: SSL_free leaves it open, and the destructor closes it.
  SSL_set_fd(tls, network_);
  int ends[2];
  // The pair is made after the handshake, so a failed handshake has no pair to close.
  if (SSL_connect(tls) != 1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    SSL_free(tls);
    SSL_CTX_free(context);
    return;
  }
  fd_ = ends[0];
  // The thread gets copies and uses nothing of the object. It owns the session, the context and
  // its end of the pair; closing that end gives the test end of file.
  pump_ = std::thread([tls, context, local = ends[1], network = network_] {
    pump(tls, local, network);
    SSL_shutdown(tls);
    SSL_free(tls);
    SSL_CTX_free(context);
    ::close(local);
  });
}

// Closing fd_ ends the pump's local read. After release() that end belongs to someone else, so the
// shutdown wakes the pump instead. The network descriptor is closed after the join, so its number
// cannot be reused while the thread still works with it.
TlsTunnel::~TlsTunnel() {
  if (fd_ >= 0) ::close(fd_);
  if (network_ >= 0) ::shutdown(network_, SHUT_RDWR);
  if (pump_.joinable()) pump_.join();
  if (network_ >= 0) ::close(network_);
}

std::pair<int, std::string> https_call(const NginxRelayProxy& nginx, const std::string& source,
                                       const std::string& request_line, const std::string& headers) {
  TlsTunnel tunnel(nginx.target(source), kRelayProxyHost, nginx.certificates().ca);
  if (tunnel.fd() < 0) return {0, ""};
  const timeval wait{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(tunnel.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // "Connection: close" asks the server to hang up after its answer, which ends the read loop
  // below. Each line in `headers` must bring its own "\r\n", because only the blank line is added
  // here.
  write_all(tunnel.fd(), request_line + " HTTP/1.1\r\nHost: " + std::string(kRelayProxyHost) +
                             "\r\nConnection: close\r\n" + headers + "\r\n");
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::read(tunnel.fd(), chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
  int status = 0;
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &status);
  const auto split = all.find("\r\n\r\n");
  return {status, split == std::string::npos ? "" : all.substr(split + 4)};
}

}  // namespace tandor::testing
