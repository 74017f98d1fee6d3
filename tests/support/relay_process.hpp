#pragma once
// Test support: the real `tandor serve` on a free loopback port, and one-shot HTTP exchanges with
// it, for the tests that drive the relay from outside.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/engine_process.hpp"

namespace tandor::testing {

// A port that was free a moment ago; the relay retries another when it was taken meanwhile.
std::uint16_t free_loopback_port();

class RelayProcess {
 public:
  // On top of this process's environment; an empty value removes the variable.
  using Environment = std::map<std::string, std::string>;
  // The environment for the port the relay is about to listen on.
  using EnvironmentFor = std::function<Environment(std::uint16_t port)>;

  explicit RelayProcess(Environment environment = {});
  explicit RelayProcess(EnvironmentFor environment_for);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // 0 when it did not start.
  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // -1 when it did not start.
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::string out() const;
  std::string err() const;
  // Ends the relay at once (SIGKILL), as a crash or a lost machine would.
  void kill();
  // Kills it and at once starts it again on the same port with the same environment, as a
  // supervisor would; false when it did not listen again (`err` then says why).
  bool restart();

 private:
  void start(std::uint16_t port, const Environment& environment);

  std::unique_ptr<EngineProcess> process_;
  std::uint16_t port_ = 0;
  Environment environment_{};
};

struct HttpAnswer {
  int status = 0;      // 0: no answer
  std::string head{};  // with the status line, up to the blank line
  std::string body{};
  std::string header(std::string_view name) const;  // empty when absent
};

// A signalling WebSocket to the relay, for tests that speak the protocol as raw JSON texts.
class RelaySocket {
 public:
  explicit RelaySocket(std::uint16_t port);
  ~RelaySocket();
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;

  void send(const std::string& text);
  // The next text message, or nothing when the connection ended or `seconds` passed in silence.
  std::optional<std::string> receive(int seconds = 5);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends `request` as it is and reads until the connection closes, or only the head of a 101
// answer. Gives up reading after 5 s.
HttpAnswer http_exchange(std::uint16_t port, const std::string& request);

}  // namespace tandor::testing
