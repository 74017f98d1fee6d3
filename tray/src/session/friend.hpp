#pragma once
// One person as the client keeps them: in friend lists, suggestions and people met.

#include <optional>
#include <string>

namespace tandor::tray {

struct Friend {
  std::string id;  // Discord id in decimal
  std::string name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const Friend&, const Friend&) = default;
};

}  // namespace tandor::tray
