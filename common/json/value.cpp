/*
 * Builds Values by assigning to the variant, whose chosen alternative is the kind, and finds and
 * compares them.
 */
#include "common/json/value.hpp"

namespace tandor::json {

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.data_ = n;
  return v;
}

Value Value::signed_integer(std::int64_t n) {
  Value v;
  v.data_ = n;
  return v;
}

// Zero goes to Unsigned, so integer(0) equals unsigned_integer(0) but not signed_integer(0).
Value Value::integer(std::int64_t n) {
  if (n >= 0) return unsigned_integer(static_cast<std::uint64_t>(n));
  return signed_integer(n);
}

Value Value::floating(double d) {
  Value v;
  v.data_ = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}

Value Value::array() { return array(Array{}); }

Value Value::array(Array elements) {
  Value v;
  v.data_ = std::move(elements);
  return v;
}

Value Value::object() { return object(Object{}); }

Value Value::object(Object members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

// Scans in document order. The pointer leads into this object and is valid only while its members
// stay in place.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// The variant compares alternatives first, so Unsigned 1 and Floating 1.0 differ. Member order
// counts too.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace tandor::json
