#pragma once
// The project's own strict JSON reader. Written here because no packaged library gives all that
// the formats need at once: members in document order with duplicates kept, unsigned, signed
// and floating numbers told apart, one nesting budget of 128, line and column positions, and
// error texts that stay byte for byte the same.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/parse_error.hpp"
#include "common/json/value.hpp"

namespace tandor::json {

// What the next value starts with, judged by its first character.
enum class Token { End, Null, Bool, Number, String, Array, Object, Other };

struct Key {
  std::string name;
  Position position;  // the key's closing quote
};

// Reads one JSON text a token at a time. Callers may walk objects and arrays themselves, read
// whole values where they want them held, and call finish() once they are done.
class Reader {
 public:
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what comes next without consuming it.
  Token peek();

  // Consumes `{`; takes one level of the depth budget.
  Parsed<void> begin_object();
  // The next key of the innermost open object, its `:` consumed; nothing when the object has
  // ended (its `}` consumed and its depth given back). The caller then reads or skips the value.
  Parsed<std::optional<Key>> next_key();

  // Consumes `[`; takes one level of the depth budget.
  Parsed<void> begin_array();
  // True when another element of the innermost open array follows; false when the array has
  // ended (its `]` consumed and its depth given back).
  Parsed<bool> next_element();

  // Reads the next value whole, nested levels counted against the same budget.
  Parsed<Value> read_value();
  // Checks and passes over the next value without keeping it.
  Parsed<void> skip_value();

  // The character where reading stands, or the last character once the text is used up.
  Position position() const { return position_at(pos_); }
  ParseError error(std::string message) const { return error_at(pos_, std::move(message)); }

  // Succeeds when only whitespace is left; "trailing characters" otherwise.
  Parsed<void> finish();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void skip_whitespace();
  Position position_at(std::size_t index) const;
  Position last_consumed() const { return position_at(pos_ - 1); }
  ParseError error_at(std::size_t index, std::string message) const;

  Parsed<void> enter(char opening, std::string_view expected);
  void leave();
  Parsed<void> scan_value(Value* out);
  Parsed<void> scan_object(Value* out);
  Parsed<void> scan_array(Value* out);
  Parsed<void> scan_string(std::string* out);
  Parsed<void> scan_escape(std::string* out);
  Parsed<char32_t> scan_hex4();
  Parsed<void> scan_literal(std::string_view word);
  Parsed<Value> scan_number();

  std::string_view text_;
  std::size_t pos_ = 0;
  // Line feeds only occur in whitespace, so these follow skip_whitespace().
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_budget_ = kDepthLimit;
  struct OpenContainer {
    bool object;
    bool first;  // no member or element read yet
  };
  // The depth budget bounds it, so no reader allocates for it.
  std::array<OpenContainer, kDepthLimit> open_{};
  std::size_t open_count_ = 0;
  OpenContainer& innermost() { return open_[open_count_ - 1]; }
};

// The whole of `text` as one value, with nothing but whitespace after it.
Parsed<Value> parse(std::string_view text);

}  // namespace tandor::json
