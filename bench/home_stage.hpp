#pragma once
// Benchmark support for the stage of two home networks: the public side's services (coturn as
// STUN, the relay) and the records of a media diagnostics log, read back.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/home_networks.hpp"

namespace tandor::bench {

inline constexpr const char* kPublicStun = "stun://198.51.100.1:3478";
inline constexpr const char* kPublicRelay = "198.51.100.1:9000";

struct PublicServices {
  explicit PublicServices(const testing::HomeNetworks& net)
      : stun({"-n", "-S", "-z", "--no-cli", "--no-tls", "--no-dtls", "-L", testing::HomeNetworks::kPublicAddress, "-p",
              "3478", "--log-file=stdout", "--simple-log"},
             {}, net.public_side(), "/usr/bin/turnserver"),
        relay({"serve", "--addr", kPublicRelay}, {}, net.public_side()) {}
  bool ready() {
    using namespace std::chrono_literals;
    if (relay.wait_for_out("tandor relay listening", 20s)) return true;
    std::fprintf(stderr, "the relay did not start: %s\n", relay.err().c_str());
    return false;
  }
  testing::EngineProcess stun;
  testing::EngineProcess relay;
};

inline std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A JSON number as an integer; -1 for anything else.
inline std::int64_t integer(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return -1;
  if (value->is_unsigned()) return static_cast<std::int64_t>(value->as_unsigned());
  if (value->is_signed()) return value->as_signed();
  return static_cast<std::int64_t>(value->as_floating());
}

inline std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* value = object.is_object() ? object.find(key) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string{};
}

// Every record of a media diagnostics log, parsed.
inline std::vector<json::Value> records(const std::string& log) {
  std::vector<json::Value> parsed;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto value = json::parse(line); value && value->is_object()) parsed.push_back(std::move(*value));
  }
  return parsed;
}

}  // namespace tandor::bench
