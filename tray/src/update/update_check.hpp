#pragma once
// The update check: the beta release manifest from the release store, every member validated in
// a fixed order, the installer address accepted under one exact rule, and the offered version
// compared with the running one.

#include <atomic>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "tray/src/update/semantic_version.hpp"

namespace tandor::tray {

inline constexpr std::string_view kManifestPath = "/releases/tandor-beta.json";
inline constexpr std::size_t kManifestLimit = 65536;

// The release store origin this build checks ("https://host[:port]"); empty when the build has
// automatic updates off.
std::string_view release_store_origin();

struct UpdateOffer {
  SemanticVersion version;
  std::string installer_url;
  std::string sha256;  // upper case
  std::string notes;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateAvailable {
  UpdateOffer offer;
};
struct UpdateUpToDate {};
struct UpdateCheckFailed {
  std::string text;  // the whole error chain
};
using UpdateCheckResult = std::variant<UpdateAvailable, UpdateUpToDate, UpdateCheckFailed>;

// Validates a manifest body against the running version and the store it came from.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view body, std::string_view store_origin,
                                                        std::string_view running_version);

// The blocking check against `store_origin`, which must be "https://host[:port]" and nothing
// more; a set cancel flag ends it with "update cancelled".
UpdateCheckResult check_for_update(const std::atomic<bool>& cancel, std::string_view store_origin);

}  // namespace tandor::tray
