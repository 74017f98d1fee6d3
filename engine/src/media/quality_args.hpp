#pragma once
// The quality options that every capturing command shares.

#include <cstdint>
#include <optional>
#include <string>

namespace tandor::engine {

struct QualityArgs {
  bool no_audio = false;
  std::string codec{};
  std::optional<uint32_t> bitrate{};
  std::optional<uint32_t> fps{};
  std::optional<std::string> scale{};
  friend bool operator==(const QualityArgs&, const QualityArgs&) = default;
};

}  // namespace tandor::engine
