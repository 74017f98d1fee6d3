#pragma once
// Every bound and deadline the relay keeps on what a client can make it hold: connections,
// descriptors, silent sockets, queued bytes, guesses and sign-in attempts. The values are chosen so
// that a real user never meets them. TANDOR_RELAY_LIMITS overrides some of them, so that a test of
// a deadline does not wait a real minute: "name=value,name=value", durations in milliseconds.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace tandor::relay::server {

using std::chrono::milliseconds;

struct RelayLimits {
  // TCP and HTTP.
  std::size_t max_connections = 4096;         // open TCP connections; further ones are closed at once
  milliseconds idle_keep_alive{30'000};       // waiting for the first byte of the next request
  milliseconds request_head{10'000};          // from a request's first byte to the end of its head
  milliseconds answer_write{10'000};          // writing one HTTP answer
  milliseconds keep_alive_idle{30'000};       // TCP keep-alive: quiet time before the first probe
  milliseconds keep_alive_interval{10'000};   // between probes
  int keep_alive_probes = 3;                  // unanswered probes before the connection is dropped
  milliseconds unread_body_drain{2'000};      // after an answer that left the body unread: reading on
  std::size_t unread_body_drain_bytes = 256 * 1024;  // and discarding, so the client reads the answer

  // WebSockets.
  milliseconds upgrade_handshake{10'000};     // writing the 101 answer
  milliseconds without_role{60'000};          // open without having hosted or joined
  milliseconds silence{60'000};               // nothing received, not even a ping (engines ping every 20 s)
  milliseconds message_write{10'000};         // writing one message to the client
  std::size_t outgoing_bytes = 1024 * 1024;   // queued for one client, besides the 64-message bound

  // Share-code guessing.
  std::size_t failed_joins_per_connection = 5;
  std::size_t failed_joins_per_address = 60;  // per minute, enough for many people behind one NAT
  milliseconds failed_join_window{60'000};

  // Sign-in.
  std::size_t auth_starts_per_address = 30;   // per window
  milliseconds auth_start_window{600'000};
};

// The names TANDOR_RELAY_LIMITS accepts are the member names above. Fails on an unknown name, a
// value that is not a whole number, or a zero.
Result<RelayLimits> parse_relay_limits(std::string_view text, RelayLimits base = {});

// The process's limits: read from TANDOR_RELAY_LIMITS once, at the first call (serve's start-up);
// the defaults when it is unset or fails to parse (start-up reports that).
const RelayLimits& relay_limits();

// Why TANDOR_RELAY_LIMITS was refused, for start-up to print; empty when it was taken or unset.
std::string_view relay_limits_problem();

}  // namespace tandor::relay::server
