#pragma once
// Where the client may send its session token: over TLS, or plain http to this machine (the
// loopback rule is common/net/url_host's), and only when the token can stand in a header.

#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray {

// The host part of an http(s) URL, without brackets; nothing when it does not parse.
std::optional<std::string> url_host(std::string_view url);

// True for https, or http to a loopback host.
bool may_carry_token(std::string_view url);

// Why `url` may not carry a secret; nothing when it may.
std::optional<std::string> refuse_secret_for(std::string_view url);

// Control characters other than tab, and DEL, cannot stand in a header.
bool fits_in_header(std::string_view value);

}  // namespace tandor::tray
