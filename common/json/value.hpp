#pragma once
// A JSON value held whole: objects keep their members in document order with duplicates, and
// the three number kinds stay apart, because typed readers decide what both of those mean.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/parse_error.hpp"

namespace tandor::json {

enum class Kind { Null, Bool, Unsigned, Signed, Floating, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null

  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t n);
  static Value signed_integer(std::int64_t n);
  // The kind a reader gives the literal of `n`: Unsigned when not negative, else Signed.
  static Value integer(std::int64_t n);
  static Value floating(double d);
  static Value string(std::string s);
  static Value array();
  static Value array(Array elements);
  static Value object();
  static Value object(Object members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_signed() const { return kind() == Kind::Signed; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_floating() const { return kind() == Kind::Floating; }
  bool is_number() const { return is_integer() || is_floating(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each accessor requires the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_floating() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The first member named `key` of an object; nullptr when there is none or this is no object.
  const Value* find(std::string_view key) const;

  // Where the value ended in the text it was read from (its last character).
  Position position() const { return position_; }
  void set_position(Position position) { position_ = position; }

  // Compares kinds and contents; positions are ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The order of the alternatives follows Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>
      data_;
  Position position_;
};

struct Member {
  Member() = default;
  Member(std::string key, Value value, Position key_position = {})
      : key(std::move(key)), value(std::move(value)), key_position(key_position) {}

  std::string key;
  Value value;
  Position key_position;  // the key's closing quote

  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// Defined after Member: clang needs the complete type to build the vectors' destructors.
inline Value Value::null() { return Value(); }

}  // namespace tandor::json
