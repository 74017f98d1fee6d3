/*
 * Appends JSON to the caller's string, which must outlive the Writer, and keeps a stack of frames
 * for the open containers. Values pass through before_value, which adds the comma and line break
 * they need. A key adds these for its member instead and sets after_key_, so the value after it
 * adds none. Each begin needs its matching end, and asserts check much of this order in debug
 * builds.
 */
#include "common/json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>

namespace tandor::json {

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied. Plain bytes are appended in one piece at the next escape or
  // at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes would be negative and be taken for control characters
    // without this cast.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void Writer::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // The key has already written the separator and counted the member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  assert(!frame.object && "a value inside an object needs its key first");
  if (frame.count > 0) out_ += ',';
  // The container is already on the stack, so elements of the outermost array are indented by one
  // level.
  if (layout_ == Layout::Pretty) new_line(frames_.size());
  ++frame.count;
}

void Writer::begin(char opening, bool object) {
  // This must come before the push, so that the new container is counted in its parent and not in
  // itself.
  before_value();
  out_ += opening;
  frames_.push_back({object, 0});
}

void Writer::end(char closing) {
  assert(!frames_.empty() && !after_key_);
  // Read before the pop removes the frame. The new line comes after it, so the closing bracket
  // lines up with the parent's level.
  bool had_content = frames_.back().count > 0;
  frames_.pop_back();
  if (layout_ == Layout::Pretty && had_content) new_line(frames_.size());
  out_ += closing;
}

Writer& Writer::begin_object() {
  begin('{', true);
  return *this;
}

Writer& Writer::end_object() {
  assert(frames_.back().object);
  end('}');
  return *this;
}

Writer& Writer::begin_array() {
  begin('[', false);
  return *this;
}

Writer& Writer::end_array() {
  assert(!frames_.back().object);
  end(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  assert(!frames_.empty() && frames_.back().object && !after_key_);
  Frame& frame = frames_.back();
  if (frame.count > 0) out_ += ',';
  if (layout_ == Layout::Pretty) new_line(frames_.size());
  ++frame.count;
  write_json_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  write_json_string(out_, text);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  // Both 64-bit integer types need at most 20 characters, sign included. to_chars adds no
  // terminating zero, so result.ptr marks the end.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out_.append(buffer, result.ptr);
  return *this;
}

Writer& Writer::signed_integer(std::int64_t n) {
  before_value();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out_.append(buffer, result.ptr);
  return *this;
}

Writer& Writer::floating(double d) {
  // Tested before before_value, because null() calls that itself and a second call would add
  // another comma.
  if (!std::isfinite(d)) return null();
  before_value();
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out_ += text;
  // Without a point or an exponent it would read back as an integer.
  if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text must be exactly one JSON value, since it is counted as one and is not checked.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

Writer& Writer::value(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(value.as_bool());
    case Kind::Unsigned: return unsigned_integer(value.as_unsigned());
    case Kind::Signed: return signed_integer(value.as_signed());
    case Kind::Floating: return floating(value.as_floating());
    case Kind::String: return string(value.as_string());
    case Kind::Array:
      begin_array();
      // The parameter hides the method's name, hence this->. The recursion goes as deep as the
      // value is nested.
      for (const Value& element : value.as_array()) this->value(element);
      return end_array();
    case Kind::Object:
      begin_object();
      // Members go out in their stored order, duplicates included.
      for (const Member& member : value.as_object()) key(member.key).value(member.value);
      return end_object();
  }
  return *this;
}

std::string to_json(const Value& value, Layout layout) {
  std::string out;
  Writer(out, layout).value(value);
  return out;
}

}  // namespace tandor::json
