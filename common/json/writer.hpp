#pragma once
// The project's JSON writer, beside the reader for the same reasons: compact or two-space pretty
// text, only what must be escaped is escaped (\u00xx in lower case), and doubles are printed
// shortest-round-trip so that they read back as the same floating number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

namespace tandor::json {

enum class Layout {
  Compact,  // no whitespace at all
  Pretty,   // two-space indentation, "key": value, no line feed at the end
};

// Appends one JSON text to `out`, putting in the commas itself. Keys go inside objects only,
// each followed by exactly one value.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& unsigned_integer(std::uint64_t n);
  Writer& signed_integer(std::int64_t n);
  // Shortest round trip; ".0" added to whole numbers; NaN and infinities are written as null.
  Writer& floating(double d);
  Writer& boolean(bool b);
  Writer& null();
  // Already serialised JSON, written as it is (not re-indented).
  Writer& raw(std::string_view json);
  Writer& value(const Value& value);

 private:
  struct Frame {
    bool object;
    std::size_t count;  // members or elements written so far
  };

  void before_value();
  void begin(char opening, bool object);
  void end(char closing);
  void new_line(std::size_t depth);

  std::string& out_;
  Layout layout_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// `text` as a JSON string, quotes included.
void write_json_string(std::string& out, std::string_view text);

// `value` as one JSON text.
std::string to_json(const Value& value, Layout layout = Layout::Compact);

}  // namespace tandor::json
