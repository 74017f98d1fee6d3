#include "common/net/connection_pool.hpp"

#include <poll.h>

namespace tandor::net {
namespace {

// An idle HTTP connection has nothing to say: anything readable is the server's close, an error
// or bytes no request asked for, and each makes it useless for the next request.
bool is_quiet(Connection& connection) {
  auto& socket = connection.tcp().socket();
  if (!socket.is_open()) return false;
  pollfd readable{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
  return ::poll(&readable, 1, 0) == 0;
}

}  // namespace

boost::asio::execution_context::id IdleConnections::id;

std::unique_ptr<Connection> IdleConnections::take(const EndpointKey& key) {
  std::vector<Idle> stale;  // closed outside the lock
  std::unique_ptr<Connection> found;
  {
    std::lock_guard lock(mutex_);
    auto at = idle_.find(key);
    if (at == idle_.end()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    auto& kept = at->second;
    while (!kept.empty() && !found) {
      Idle idle = std::move(kept.back());
      kept.pop_back();
      --total_;
      if (now - idle.since < kIdleLimit && is_quiet(*idle.connection)) {
        found = std::move(idle.connection);
      } else {
        stale.push_back(std::move(idle));
      }
    }
    if (kept.empty()) idle_.erase(at);
  }
  return found;
}

void IdleConnections::give_back(const EndpointKey& key, std::unique_ptr<Connection> connection) {
  connection->tcp().expires_never();
  std::lock_guard lock(mutex_);
  auto& kept = idle_[key];
  if (kept.size() >= kIdlePerEndpoint || total_ >= kIdleTotal) {
    if (kept.empty()) idle_.erase(key);
    return;  // `connection` closes as it goes
  }
  kept.push_back(Idle{.connection = std::move(connection), .since = std::chrono::steady_clock::now()});
  ++total_;
}

void IdleConnections::shutdown() {
  std::map<EndpointKey, std::vector<Idle>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    total_ = 0;
  }
}

}  // namespace tandor::net
