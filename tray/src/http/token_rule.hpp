#pragma once
// Where the client may send its session token: over TLS, or plain http to this machine (the
// loopback rule is common/net/url_host's), and only when the token can stand in a header.
//
// A request to this machine goes there directly whatever the proxy variables say, as the
// engine's WebSocket does: a proxy elsewhere cannot reach our loopback, and plain http through it
// would hand it the token. So plain http carries a token only on a direct route.

#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray {

// The host part of an http(s) URL, without brackets; nothing when it does not parse.
std::optional<std::string> url_host(std::string_view url);

// True when a request to `url` must bypass any proxy: its host is loopback.
bool goes_direct(std::string_view url);

// True for https, or http that goes direct.
bool may_carry_token(std::string_view url);

// Why `url` may not carry a secret; nothing when it may.
std::optional<std::string> refuse_secret_for(std::string_view url);

// Control characters other than tab, and DEL, cannot stand in a header.
bool fits_in_header(std::string_view value);

}  // namespace tandor::tray
