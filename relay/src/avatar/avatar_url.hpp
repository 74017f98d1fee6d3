#pragma once
// `validate_avatar_url`: whether the relay may download an account's avatar URL at
// all. Only a URL that passes becomes an AvatarUrl, and only an AvatarUrl can be downloaded.

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "relay/src/avatar/cdn_origin.hpp"

namespace tandor::relay {

// A parsed avatar URL that passed the check.
class AvatarUrl {
 public:
  const boost::urls::url& url() const { return url_; }
  std::string_view text() const { return url_.buffer(); }

  friend bool operator==(const AvatarUrl& a, const AvatarUrl& b) { return a.text() == b.text(); }

 private:
  friend std::optional<AvatarUrl> validate_avatar_url(const CdnOrigin&, std::string_view,
                                                      const std::optional<std::string>&);
  explicit AvatarUrl(boost::urls::url url) : url_(std::move(url)) {}

  boost::urls::url url_;
};

// Given the account's Identity id and avatar URL: the parsed URL when all of these hold, else
// nothing (an absent URL is nothing too):
// - scheme, host (ASCII case-insensitive) and port (given or implied) are the CDN origin's;
// - no user information (not even an empty "@"), no fragment (not even an empty "#");
// - the query is exactly "size=64";
// - the path, as written (percent-escapes are not decoded, so an escaped form is refused), is
//   "/avatars/{account_id}/{file}" with account_id 1 to 20 ASCII digits and file an optional
//   "a_", exactly 32 hexadecimal digits (either case) and ".png".
std::optional<AvatarUrl> validate_avatar_url(const CdnOrigin& origin, std::string_view account_id,
                                             const std::optional<std::string>& avatar_url);

}  // namespace tandor::relay
