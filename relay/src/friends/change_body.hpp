#pragma once
// The body of POST /friends: a JSON media type, at most 4096 bytes, one Change. Refusals carry the
// status and the text the client shows as it is.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "relay/src/friends/friend_actions.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/request_body.hpp"

namespace tandor::relay::friends {

inline constexpr std::size_t kFriendsBodyLimit = 4096;
// A client that trickles its body in is not waited for without end.
inline constexpr std::chrono::seconds kFriendsBodyTimeLimit{10};

struct BodyRejection {
  unsigned status = 0;
  std::string text{};
  friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};

// "application/json" or "application/<anything>+json", compared without regard to case, with any
// parameters. False for text that does not parse as a media type.
bool is_json_media_type(std::string_view content_type);

// 400 for text that is not one well-formed JSON value, 422 for JSON that is not a Change. Besides
// the object form, the array form [action, target_id, revision?] and an action written as
// {"<name>":null} are read.
std::expected<Change, BodyRejection> read_change(std::string_view text);

// Checks the first Content-Type (415 before anything is read), reads the body within its limit
// (413, or 400 when reading fails) and reads the Change from it.
boost::asio::awaitable<std::expected<Change, BodyRejection>> parse_change_body(const server::HttpRequest& head,
                                                                               server::RequestBody& body);

}  // namespace tandor::relay::friends
