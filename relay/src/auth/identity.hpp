#pragma once
// An account as other users see it.

#include <optional>
#include <string>

namespace tandor::relay::auth {

struct Identity {
  std::string id{};  // the Discord account id, exactly as Discord sent it
  std::string name{};
  std::optional<std::string> avatar_url{};
  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace tandor::relay::auth
