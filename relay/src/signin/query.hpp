#pragma once
// Query strings of the sign-in routes, form-decoded: "+" is a blank, percent escapes are bytes,
// bytes that are not UTF-8 become U+FFFD.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tandor::relay::signin {

struct QueryFields {
  std::map<std::string, std::string, std::less<>> values{};
  std::optional<std::string> get(std::string_view key) const;
};

// The values of `fields` found in the query of `target` ("/path?a=1&b=2"); other keys are ignored
// and a key without "=" has the empty value. Fails with the decoder's message, such as
// "duplicate field `code`", when one of `fields` is given twice.
std::expected<QueryFields, std::string> decode_query(std::string_view target,
                                                    std::span<const std::string_view> fields);

// Decodes one form-encoded component.
std::string form_decode(std::string_view text);

}  // namespace tandor::relay::signin
