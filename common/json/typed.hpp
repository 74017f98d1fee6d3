#pragma once
// What typed readers need to turn held values into their own types: the fixed failure texts
// the formats and protocols define, and conversions of single values that fail with them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/parse_error.hpp"
#include "common/json/value.hpp"

namespace tandor::json {

// The offending value as the failure texts name it: string "abc", integer `7`,
// floating point `1.0`, boolean `true`, null, sequence, map.
std::string describe(const Value& value);

// A double in plain decimal notation with the fewest digits that read back to it, and ".0"
// when it would otherwise have no decimal point: 1.0, 0.1, 1000000000000000000000.0.
std::string plain_decimal(double d);

// "invalid type: {describe}, expected {expected}"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: {describe}, expected {expected}"
std::string invalid_value(const Value& found, std::string_view expected);
// "missing field `{name}`"
std::string missing_field(std::string_view name);
// "duplicate field `{name}`"
std::string duplicate_field(std::string_view name);
// "invalid length {count}, expected {expected}"
std::string invalid_length(std::size_t count, std::string_view expected);
// "1 element" or "{count} elements".
std::string element_count(std::size_t count);
// "unknown variant `{tag}`, expected one of `a`, `b`, `c`" ("expected `a`" for a single name).
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> expected);
// "unknown field `{name}`, expected one of `a`, `b`, `c`" ("expected `a`" for a single name).
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);

// A failure about `node`, placed where the node ended in the text.
ParseError error_at(const Value& node, std::string message);

// Conversions of one value. Each fails with the invalid-type text and its expectation in
// quotes here; integers that do not fit fail with the invalid-value text instead.
Parsed<std::string> to_text(const Value& value);                       // "a string"
Parsed<std::optional<std::string>> to_optional_text(const Value& value);  // null gives nothing
Parsed<bool> to_flag(const Value& value);                              // "a boolean"
Parsed<std::uint32_t> to_u32(const Value& value);                      // "u32"
Parsed<std::uint64_t> to_u64(const Value& value);                      // "u64"
Parsed<std::int64_t> to_i64(const Value& value);                       // "i64"
Parsed<double> to_f64(const Value& value);                             // "f64", any number
// "a sequence" for the list, "a string" for an element.
Parsed<std::vector<std::string>> to_text_list(const Value& value);

// The name of a unit variant, written as the name or as an object whose one member is the name
// with the value null; a variant `known` to be one that carries another value fails "invalid type:
// {value}, expected unit variant", and any other form "invalid type: {value}, expected
// {expecting}". Whether the name is a variant at all is left to the caller.
Parsed<std::string_view> unit_variant_name(const Value& value, std::string_view expecting,
                                           const std::function<bool(std::string_view)>& known);

}  // namespace tandor::json
