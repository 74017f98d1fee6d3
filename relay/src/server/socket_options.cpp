/*
 * Sets the no-delay and keep-alive options of an accepted socket, fitting the configured limits to
 * the units and ranges the kernel takes. Each option is set by itself and its error dropped, so
 * one refusal does not keep the others from being tried.
 */
#include "relay/src/server/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace tandor::relay::server {
namespace {

// The kernel counts keep-alive times in whole seconds; a shorter limit still waits one.
int whole_seconds(milliseconds duration) {
  // Rounded up, so 1500 ms becomes 2 s. Linux refuses idle times and intervals outside 1 to 32767
  // seconds, hence the clamp.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return static_cast<int>(std::clamp<std::chrono::seconds::rep>(seconds, 1, 32767));
}

void set_tcp_option(int fd, int name, int value) {
  (void)::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value);
}

}  // namespace

void tune_accepted_socket(boost::asio::ip::tcp::socket& socket, const RelayLimits& limits) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  // With the default limits a vanished peer is given up after about 30 + 3 * 10 = 60 seconds of
  // quiet.
  set_tcp_option(fd, TCP_KEEPIDLE, whole_seconds(limits.keep_alive_idle));
  set_tcp_option(fd, TCP_KEEPINTVL, whole_seconds(limits.keep_alive_interval));
  set_tcp_option(fd, TCP_KEEPCNT, std::clamp(limits.keep_alive_probes, 1, 127));
}

}  // namespace tandor::relay::server
