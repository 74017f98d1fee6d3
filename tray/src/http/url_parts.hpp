#pragma once
// An absolute URL taken apart by libcurl's parser: scheme and host in lower case, the path
// normalised, and whether a query or fragment was written at all (an empty "?" counts).

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::tray {

struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets
  std::optional<unsigned> port;
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
  bool has_credentials = false;  // a user name or password
};

Result<UrlParts> parse_absolute_url(std::string_view text);

}  // namespace tandor::tray
