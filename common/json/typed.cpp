/*
 * Converts held Values to plain C++ types and words the failures. A conversion looks at the
 * value's kind and returns its content, or hands the value to wrong_type or wrong_value. These
 * build the text through describe and attach the node's position through error_at. The functions
 * share no state, so they can be called in any order.
 */
#include "common/json/typed.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/unicode.hpp"

namespace tandor::json {
namespace {

// Quotes, backslashes and control characters escaped, so the text stays on one line.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode_next moves pos past the code point, so the start is kept to copy the original bytes
    // when no escape is needed.
    std::size_t start = pos;
    auto code_point = unicode::decode_next(text, pos);
    // Copying one byte and stepping over it keeps the loop moving, and decoding starts again at
    // the next byte.
    if (!code_point) {
      out += text[pos++];  // only values built in code can hold such bytes
      continue;
    }
    switch (*code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (unicode::is_control(*code_point)) {
          out += fmt::format("\\u{{{:02x}}}", static_cast<std::uint32_t>(*code_point));
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names.front());
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

// std::unexpected converts to a Parsed of any value type, so this one helper serves all the
// conversions.
std::unexpected<ParseError> wrong_type(const Value& value, std::string_view expected) {
  return std::unexpected(error_at(value, invalid_type(value, expected)));
}

std::unexpected<ParseError> wrong_value(const Value& value, std::string_view expected) {
  return std::unexpected(error_at(value, invalid_value(value, expected)));
}

}  // namespace

// Splits the number into its digits and an exponent, then places the point itself. 123.456 is
// first printed as 1.23456e+02, which gives the digits 123456 and exponent 2, so three digits go
// in front of the point.
std::string plain_decimal(double d) {
  // Infinities and NaN print without an exponent, which the splitting below relies on, so they
  // return first.
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  // Scientific notation gives the shortest digits and their exponent; the point is placed here.
  char buffer[64];
  // The shortest scientific form needs at most 24 characters, as in -1.7976931348623157e+308, so
  // the buffer is large enough and the error code need not be read.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  // The sign is taken from the text and not from d < 0, which is false for -0.0; that number still
  // comes out as -0.0.
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a leading minus but not a plus, so e+21 would leave the exponent at 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Number of digits in front of the decimal point.
  int whole = exponent + 1;
  int count = static_cast<int>(digits.size());
  // Small numbers need zeros after the point: 1.5e-7 has whole = -6, so six zeros precede 15,
  // giving 0.00000015.
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole), '0');
    out += digits;
  } else if (whole >= count) {
    // The digits run out before the point is reached: 1e21 has one digit and whole = 22, so 21
    // zeros follow.
    out += digits;
    out.append(static_cast<std::size_t>(whole - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(whole));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(whole));
  }
  return out;
}

std::string describe(const Value& value) {
  // There is no default case, so a compiler can warn when a new Kind is not handled here.
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
    case Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
    case Kind::Floating: return fmt::format("floating point `{}`", plain_decimal(value.as_floating()));
    case Kind::String: {
      std::string out = "string ";
      append_quoted(out, value.as_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string element_count(std::size_t count) {
  return count == 1 ? "1 element" : fmt::format("{} elements", count);
}

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> expected) {
  return fmt::format("unknown variant `{}`, expected {}", tag, one_of(expected));
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}

ParseError error_at(const Value& node, std::string message) {
  return ParseError::at(std::move(message), node.position());
}

Parsed<std::string> to_text(const Value& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.as_string();
}

Parsed<std::optional<std::string>> to_optional_text(const Value& value) {
  // Null is a success that holds an empty optional, not a failure.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.as_string();
}

Parsed<bool> to_flag(const Value& value) {
  if (!value.is_bool()) return wrong_type(value, "a boolean");
  return value.as_bool();
}

Parsed<std::uint32_t> to_u32(const Value& value) {
  // The kind decides here, not the sign: a Signed value is refused even if it was built in code
  // from 5. Value::integer gives Unsigned for such numbers.
  if (value.is_signed()) return wrong_value(value, "u32");
  if (!value.is_unsigned()) return wrong_type(value, "u32");
  // The range is checked before the cast, which would otherwise wrap 4294967296 to 0.
  if (value.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) return wrong_value(value, "u32");
  return static_cast<std::uint32_t>(value.as_unsigned());
}

Parsed<std::uint64_t> to_u64(const Value& value) {
  if (value.is_signed()) return wrong_value(value, "u64");
  if (!value.is_unsigned()) return wrong_type(value, "u64");
  return value.as_unsigned();
}

Parsed<std::int64_t> to_i64(const Value& value) {
  if (value.is_signed()) return value.as_signed();
  if (!value.is_unsigned()) return wrong_type(value, "i64");
  // The limit is cast to unsigned so that both sides compare as such; 9223372036854775807 passes
  // and the next integer fails.
  if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return wrong_value(value, "i64");
  }
  return static_cast<std::int64_t>(value.as_unsigned());
}

Parsed<double> to_f64(const Value& value) {
  switch (value.kind()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Unsigned: return static_cast<double>(value.as_unsigned());
    case Kind::Signed: return static_cast<double>(value.as_signed());
    case Kind::Floating: return value.as_floating();
    default: return wrong_type(value, "f64");
  }
}

Parsed<std::vector<std::string>> to_text_list(const Value& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<std::string> texts;
  for (const Value& element : value.as_array()) {
    auto text = to_text(element);
    // The first bad element ends the conversion with its own error, position included, and the
    // texts gathered so far are dropped.
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// The returned view points into the value's own string or key, so the value must outlive it and
// stay unchanged.
Parsed<std::string_view> unit_variant_name(const Value& value, std::string_view expecting,
                                           const std::function<bool(std::string_view)>& known) {
  // A plain string is returned without asking `known`.
  if (value.is_string()) return std::string_view(value.as_string());
  if (!value.is_object() || value.as_object().size() != 1) {
    return std::unexpected(error_at(value, invalid_type(value, expecting)));
  }
  const Member& only = value.as_object().front();
  // An unknown key is returned even when its value is not null, so that the caller can report the
  // name: {"x":5} gives x unless `known` accepts x, in which case the 5 is the failure.
  if (known(only.key) && !only.value.is_null()) {
    return std::unexpected(error_at(only.value, invalid_type(only.value, "unit variant")));
  }
  return std::string_view(only.key);
}

}  // namespace tandor::json
