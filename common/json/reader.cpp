/*
 * Reads JSON text in one forward pass, either pulled piece by piece or built whole into a Value.
 * The pull calls run in a fixed order: begin_object or begin_array, then next_key or next_element
 * before each value, until one of them reports the end and closes the container. The scan
 * functions behind read_value and skip_value go through those same calls, so both ways share one
 * grammar, one nesting limit and one set of errors. A null output pointer means check without
 * keeping. After an error nothing rewinds to the start of the value.
 */
#include "common/json/reader.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "common/unicode.hpp"

namespace tandor::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars reports both overflow and underflow as out of range; only overflow is an error,
// an underflow reads as zero. Judged by the decimal exponent of the first significant digit.
bool overflows(std::string_view literal) {
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  // Becomes the power of ten of the first non-zero digit: 123 gives 2, while 0.001 skips two zeros
  // and gives -3.
  std::int64_t magnitude = 0;
  bool significant = false;
  std::int64_t fraction_zeros = 0;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (literal[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (significant) {
    magnitude -= 1;
  } else if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && literal[i] == '0'; ++i) ++fraction_zeros;
    magnitude = -(fraction_zeros + 1);
  }
  while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < literal.size()) {
    ++i;
    // scan_number has already required a digit after the exponent mark and its sign, so this index
    // exists.
    if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
    // Capping the exponent keeps a long run of digits from overflowing 64 bits; ten times 2^40
    // still fits.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), kSaturated);
  }
  // The sign is enough, as the literal is already known to be out of range: 1e400 gives 0 + 400
  // and overflows, 0.001e-400 gives -3 - 400 and does not.
  return magnitude + (negative ? -exponent : exponent) > 0;
}

}  // namespace

// Lines can be counted here alone because a raw line feed is refused inside strings, which leaves
// whitespace as the one place where it may be passed.
void Reader::skip_whitespace() {
  while (!at_end()) {
    char c = current();
    if (c == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      return;
    }
    ++pos_;
  }
}

Position Reader::position_at(std::size_t index) const {
  if (text_.empty()) return {1, 0};
  // A failure at the end of the text is placed on its last byte.
  index = std::min(index, text_.size() - 1);
  if (index >= line_start_) return {line_, index - line_start_ + 1};
  // Only a line feed that ended the text lies behind line_start_; count that place afresh.
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + index, '\n'));
  std::size_t start = index == 0 ? 0 : text_.rfind('\n', index - 1);
  start = start == std::string_view::npos || index == 0 ? 0 : start + 1;
  return {line, index - start + 1};
}

ParseError Reader::error_at(std::size_t index, std::string message) const {
  return ParseError::at(std::move(message), position_at(index));
}

// Judges by the first byte and consumes nothing but whitespace, so a Bool or Number answer can
// still fail when the value is read.
Token Reader::peek() {
  skip_whitespace();
  if (at_end()) return Token::End;
  switch (current()) {
    case 'n': return Token::Null;
    case 't': case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    default: return current() == '-' || is_digit(current()) ? Token::Number : Token::Other;
  }
}

Parsed<void> Reader::enter(char opening, std::string_view expected) {
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (current() != opening) return std::unexpected(error(std::string(expected)));
  // A budget of n lets n - 1 containers be open at once. The refused step is given back so that
  // the budget and open_count_ stay in balance, and the check comes before the write to open_.
  if (--depth_budget_ == 0) {
    ++depth_budget_;
    return std::unexpected(error("recursion limit exceeded"));
  }
  ++pos_;
  open_[open_count_++] = OpenContainer{.object = opening == '{', .first = true};
  return {};
}

void Reader::leave() {
  --open_count_;
  ++depth_budget_;
}

Parsed<void> Reader::begin_object() { return enter('{', "expected `{`"); }

Parsed<void> Reader::begin_array() { return enter('[', "expected `[`"); }

// Leaves the reader just past the key's colon, or past the closing brace when it returns no key.
// The caller must read or skip exactly one value between calls, since the next call expects a
// comma or the brace.
Parsed<std::optional<Key>> Reader::next_key() {
  assert(open_count_ > 0 && innermost().object);
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() == '}') {
    ++pos_;
    leave();
    return std::nullopt;
  }
  // No comma is due before the first key, so {,} fails as a key that is not a string.
  if (innermost().first) {
    innermost().first = false;
  } else {
    if (current() != ',') return std::unexpected(error("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (current() == '}') return std::unexpected(error("trailing comma"));
  }
  if (current() != '"') return std::unexpected(error("key must be a string"));
  Key key;
  if (auto scanned = scan_string(&key.name); !scanned) return std::unexpected(scanned.error());
  // Taken before the blanks and the colon are passed, so that it belongs to the key.
  key.position = last_consumed();
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() != ':') return std::unexpected(error("expected `:`"));
  ++pos_;
  return key;
}

Parsed<bool> Reader::next_element() {
  assert(open_count_ > 0 && !innermost().object);
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  if (current() == ']') {
    ++pos_;
    leave();
    return false;
  }
  // The element itself is not looked at: [,1] gets past here and fails when the value is read.
  if (innermost().first) {
    innermost().first = false;
    return true;
  }
  if (current() != ',') return std::unexpected(error("expected `,` or `]`"));
  ++pos_;
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (current() == ']') return std::unexpected(error("trailing comma"));
  return true;
}

Parsed<Value> Reader::read_value() {
  Value value;
  if (auto scanned = scan_value(&value); !scanned) return std::unexpected(scanned.error());
  return value;
}

// Applies the same checks as read_value, number range and surrogate pairs included, but collects
// no text, members or elements.
Parsed<void> Reader::skip_value() { return scan_value(nullptr); }

Parsed<void> Reader::finish() {
  skip_whitespace();
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

// Nested values recurse through scan_object and scan_array; the budget taken in enter bounds how
// deep that goes.
Parsed<void> Reader::scan_value(Value* out) {
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  char c = current();
  if (c == '{') return scan_object(out);
  if (c == '[') return scan_array(out);
  Value scalar;
  if (c == '"') {
    std::string text;
    if (auto scanned = scan_string(out ? &text : nullptr); !scanned) return scanned;
    scalar = Value::string(std::move(text));
  } else if (c == 't' || c == 'f' || c == 'n') {
    std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    if (auto scanned = scan_literal(word); !scanned) return scanned;
    scalar = c == 'n' ? Value::null() : Value::boolean(c == 't');
  } else if (c == '-' || is_digit(c)) {
    auto number = scan_number();
    if (!number) return std::unexpected(number.error());
    scalar = *number;
  } else {
    return std::unexpected(error("expected value"));
  }
  if (out) {
    *out = std::move(scalar);
    out->set_position(last_consumed());
  }
  return {};
}

Parsed<void> Reader::scan_object(Value* out) {
  if (auto entered = begin_object(); !entered) return entered;
  Value::Object members;
  while (true) {
    auto key = next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    Value value;
    if (auto scanned = scan_value(out ? &value : nullptr); !scanned) return scanned;
    // Members keep the order of the text, and repeated keys are not looked for here.
    if (out) members.push_back(Member{std::move((*key)->name), std::move(value), (*key)->position});
  }
  if (out) {
    *out = Value::object(std::move(members));
    // Taken after the closing brace has been consumed, not at the opening one.
    out->set_position(last_consumed());
  }
  return {};
}

Parsed<void> Reader::scan_array(Value* out) {
  if (auto entered = begin_array(); !entered) return entered;
  Value::Array elements;
  while (true) {
    auto more = next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Value element;
    if (auto scanned = scan_value(out ? &element : nullptr); !scanned) return scanned;
    if (out) elements.push_back(std::move(element));
  }
  if (out) {
    *out = Value::array(std::move(elements));
    out->set_position(last_consumed());
  }
  return {};
}

// Must start on the opening quote. Stretches of plain ASCII are copied in one append, stopping for
// quotes, escapes, control bytes and multi-byte sequences. On failure out may already hold part of
// the text.
Parsed<void> Reader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  while (true) {
    std::size_t run = pos_;
    while (!at_end()) {
      auto c = static_cast<unsigned char>(current());
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.substr(run, pos_ - run));
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      if (auto escaped = scan_escape(out); !escaped) return escaped;
      continue;
    }
    if (c < 0x20) {
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // pos_ moves only once the sequence has decoded, so a failure leaves it on the first byte of
    // the bad sequence.
    std::size_t next = pos_;
    if (!unicode::decode_next(text_, next)) return std::unexpected(error("invalid UTF-8 in string"));
    if (out) out->append(text_.substr(pos_, next - pos_));
    pos_ = next;
  }
}

Parsed<char32_t> Reader::scan_hex4() {
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    int digit = hex_digit(current());
    if (digit < 0) return std::unexpected(error("invalid escape"));
    // Four digits cannot exceed 0xFFFF; 00e9 builds up as 0, 0, 14, 233.
    code = code * 16 + static_cast<char32_t>(digit);
    ++pos_;
  }
  return code;
}

Parsed<void> Reader::scan_escape(std::string* out) {
  ++pos_;  // the backslash
  if (at_end()) return std::unexpected(error("EOF while parsing a string"));
  char c = current();
  char plain;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    // A placeholder that is never written: this case goes on to the hex digits instead.
    case 'u': plain = 0; break;
    default: return std::unexpected(error("invalid escape"));
  }
  ++pos_;
  if (c != 'u') {
    if (out) *out += plain;
    return {};
  }
  auto code = scan_hex4();
  if (!code) return std::unexpected(code.error());
  char32_t code_point = *code;
  // A trailing surrogate with no leading one before it. The digits are already consumed, so the
  // error points at the last of them.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return std::unexpected(error_at(pos_ - 1, "invalid unicode code point"));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate counts only with the trailing one escaped right after it.
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      if (current() != expected) return std::unexpected(error("invalid unicode code point"));
      ++pos_;
    }
    auto low = scan_hex4();
    if (!low) return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) {
      return std::unexpected(error_at(pos_ - 1, "invalid unicode code point"));
    }
    // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
  }
  if (out) unicode::append_utf8(*out, code_point);
  return {};
}

// Compares the letters of word and looks no further: nullx passes here, and the x is left for
// whatever reads next.
Parsed<void> Reader::scan_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (current() != expected) return std::unexpected(error("invalid literal"));
    ++pos_;
  }
  return {};
}

// Walks the JSON grammar before converting, because from_chars alone would accept forms such as
// 01. A literal without fraction or exponent becomes an integer if it fits, and a double
// otherwise.
Parsed<Value> Reader::scan_number() {
  const std::size_t start = pos_;
  auto digits = [&]() -> Parsed<void> {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(current())) return std::unexpected(error("invalid number"));
    while (!at_end() && is_digit(current())) ++pos_;
    return {};
  };
  bool negative = current() == '-';
  if (negative) ++pos_;
  // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 does not.
  if (!at_end() && current() == '0') {
    ++pos_;
    if (!at_end() && is_digit(current())) return std::unexpected(error("invalid number"));
  } else if (auto whole = digits(); !whole) {
    return std::unexpected(whole.error());
  }
  bool integer = true;
  if (!at_end() && current() == '.') {
    ++pos_;
    integer = false;
    if (auto fraction = digits(); !fraction) return std::unexpected(fraction.error());
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++pos_;
    integer = false;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (auto exponent = digits(); !exponent) return std::unexpected(exponent.error());
  }

  std::string_view literal = text_.substr(start, pos_ - start);
  const char* first = literal.data();
  const char* last = literal.data() + literal.size();
  if (integer && !negative) {
    std::uint64_t n = 0;
    // 18446744073709551615 still fits; one more fails here and falls through to the double below.
    if (std::from_chars(first, last, n).ec == std::errc()) return Value::unsigned_integer(n);
  } else if (integer) {
    // "-0" is no negative integer; it reads as the double -0.0.
    std::int64_t n = 0;
    if (std::from_chars(first, last, n).ec == std::errc() && n != 0) return Value::signed_integer(n);
  }
  double d = 0;
  auto result = std::from_chars(first, last, d);
  if (result.ec == std::errc::result_out_of_range) {
    if (overflows(literal)) return std::unexpected(error_at(pos_ - 1, "number out of range"));
    // from_chars leaves d untouched when out of range, so the zero and its sign are set here:
    // -1e-400 reads as -0.0.
    d = negative ? -0.0 : 0.0;
  }
  return Value::floating(d);
}

Parsed<Value> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  // Without this check the text "1 2" would parse as 1.
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return value;
}

}  // namespace tandor::json
