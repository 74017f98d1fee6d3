/*
 * Converts option text by switching on the option's kind, with a parser for each kind that is not
 * plain text, and wraps the result in the variant OptionValue.
 */
#include "engine/src/main/value_syntax.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/src/syntax/number_syntax.hpp"

namespace tandor::engine {

namespace {

Result<EnumMember> parse_member(std::string_view text, const std::vector<PossibleValue>& values) {
  std::string names;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Matching is exact, case included. The result is the position in the list, so with values a,
    // b, c the text `b` gives index 1; the names collected on the way serve only the error.
    if (values[i].name == text) return EnumMember{i};
    if (i > 0) names += ", ";
    names += values[i].name;
  }
  return fail(fmt::format("possible values: {}", names));
}

template <class T>
Result<OptionValue> widen(Result<T> value) {
  if (!value) return fail(value.error());
  return OptionValue{std::move(*value)};
}

}  // namespace

Result<OptionValue> convert_value(const OptionSpec& option, std::string_view text) {
  switch (option.kind) {
    case ValueKind::Flag: return fail("a flag takes no value");
    case ValueKind::Text: return OptionValue{std::string(text)};
    case ValueKind::Signed64: return widen(parse_signed64(text));
    case ValueKind::Unsigned64: return widen(parse_unsigned<uint64_t>(text));
    case ValueKind::Unsigned32: return widen(parse_unsigned32(text));
    case ValueKind::Float32: return widen(parse_float32(text));
    case ValueKind::Enum: return widen(parse_member(text, option.possible_values));
  }
  // Reached only when kind holds none of the enumerators above.
  return fail("unknown value kind");
}

}  // namespace tandor::engine
