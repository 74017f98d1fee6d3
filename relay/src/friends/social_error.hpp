#pragma once
// The one error of every friend operation. Each kind has a fixed HTTP answer; only Storage carries
// a cause, and that cause is logged, never sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tandor::relay::friends {

enum class SocialErrorKind : std::uint8_t { InvalidRequest, NotRecipient, Conflict, NotFound, Limit, Storage };

struct SocialError {
  SocialErrorKind kind = SocialErrorKind::Storage;
  std::string text{};            // InvalidRequest: why the request cannot be accepted
  std::optional<Error> cause{};  // Storage: the failed operation's chain

  static SocialError invalid_request(std::string text) {
    return SocialError{.kind = SocialErrorKind::InvalidRequest, .text = std::move(text)};
  }
  static SocialError not_recipient() { return SocialError{.kind = SocialErrorKind::NotRecipient}; }
  static SocialError conflict() { return SocialError{.kind = SocialErrorKind::Conflict}; }
  static SocialError not_found() { return SocialError{.kind = SocialErrorKind::NotFound}; }
  static SocialError limit() { return SocialError{.kind = SocialErrorKind::Limit}; }
  static SocialError storage(Error cause) {
    return SocialError{.kind = SocialErrorKind::Storage, .cause = std::move(cause)};
  }

  friend bool operator==(const SocialError&, const SocialError&) = default;
};

template <class T>
using SocialResult = std::expected<T, SocialError>;

inline constexpr const char* kInvalidAccountId = "invalid account id";
inline constexpr const char* kChooseAnotherAccount = "choose another Tandor account";

// "friend query timed out", without a cause.
Error friend_query_timeout_error();

}  // namespace tandor::relay::friends
