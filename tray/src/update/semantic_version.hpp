#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata), written here
// because the order the update check needs also ranks build metadata, which the standard leaves out.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // The canonical text: "1.6.0-beta.1+build.7".
  std::string text() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Major, minor, patch; a release above its pre-releases; then build metadata, where none is
// below any. Identifiers compare numerically when both are numbers, numbers below words, words
// in ASCII order, and a longer list above its prefix.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tandor::tray
