#pragma once
// Reads a record (a struct of named fields) from a held value, in the object form or in the
// array form whose elements are the fields in declaration order. The failure texts are the
// fixed ones of typed.hpp, placed at the node they are about.
//
//   Session session;
//   auto read = RecordReader("struct Session")
//                   .required("token", into(session.token))
//                   .optional("avatar_url", into(session.avatar_url))
//                   .read(value);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json/parse_error.hpp"
#include "common/json/value.hpp"

namespace tandor::json {

// Converts one field's value and stores it where the caller wants it.
using FieldRead = std::function<Parsed<void>(const Value&)>;

// Field readers storing into a variable, with the conversions of typed.hpp.
FieldRead into(std::string& target);
FieldRead into(std::optional<std::string>& target);  // null leaves it empty
FieldRead into(bool& target);
FieldRead into(std::uint32_t& target);
FieldRead into(std::uint64_t& target);
FieldRead into(std::int64_t& target);
FieldRead into(double& target);
FieldRead into(std::vector<std::string>& target);
FieldRead into(Value& target);  // any value, held as it is

class RecordReader {
 public:
  // `expecting` names the record in failures, such as "struct Session".
  explicit RecordReader(std::string expecting) : expecting_(std::move(expecting)) {}

  // A field that must be given.
  RecordReader& required(std::string name, FieldRead read);
  // A field that may be left out; its target then keeps the value it had.
  RecordReader& optional(std::string name, FieldRead read);
  // A member of any other name then fails "unknown field ..." at its key.
  RecordReader& deny_unknown_fields();
  // In the array form every field needs its element, the optional ones too.
  RecordReader& whole_array();
  // The declared field names, in declaration order.
  std::vector<std::string> field_names() const;

  // An object or an array; any other value fails "invalid type: {value}, expected {expecting}".
  Parsed<void> read(const Value& value) const;

  // Object form: exact key match, unknown keys ignored with their values (unless denied), a field given twice
  // fails at its second key, a required field left out fails at `end` (first in declaration
  // order).
  Parsed<void> read_members(std::span<const Member> members, Position end) const;

  // Array form: element i is field i. A required field beyond the elements fails
  // "invalid length {i}, expected {expecting} with {N} elements"; elements left over fail
  // "invalid length {count}, expected {N} elements in sequence". Both are placed at `end`.
  Parsed<void> read_elements(std::span<const Value> elements, Position end) const;

 private:
  struct Field {
    std::string name;
    FieldRead read;
    bool required;
  };

  std::string expecting_;
  std::vector<Field> fields_;
  bool deny_unknown_ = false;
  bool whole_array_ = false;
};

}  // namespace tandor::json
