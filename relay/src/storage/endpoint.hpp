#pragma once
// Where a storage service answers and how its address enters a signature. The public endpoints
// carry the account in the host name; the emulator's are path-style
// (http://127.0.0.1:port/devstoreaccount1), and there the account's path segment is part of the
// signed resource as well.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::relay::storage {

// The value of an endpoint override such as TANDOR_TABLE_ENDPOINT with trailing slashes removed;
// nothing when the variable is unset, empty or not Unicode.
std::optional<std::string> endpoint_override(const char* variable);

// Signed requests go over https, or over plain http to a loopback host only; an endpoint carries
// no user, query or fragment. The error names the rule, never the address.
Status check_endpoint(std::string_view endpoint);

// The path of `endpoint` after its authority: "" for a public endpoint, "/devstoreaccount1" for a
// path-style one.
std::string endpoint_path(std::string_view endpoint);

// "/" + account + the endpoint's path + "/" + resource path: the canonicalized resource of both
// Shared Key schemes, which sign the request's whole path.
std::string canonical_resource(std::string_view account, std::string_view endpoint, std::string_view path);

// A header value may hold visible ASCII, blanks and tabs only, so no text can start a header
// of its own.
bool is_header_value(std::string_view value);

// 3 to 24 characters, each a-z or 0-9: the only names a storage account can have, and so safe in
// a host name, a path and a signature.
bool is_storage_account_name(std::string_view name);

}  // namespace tandor::relay::storage
