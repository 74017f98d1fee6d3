/*
 * Matches the fields declared on a RecordReader against a held value, by key for objects and by
 * place for arrays. The into() readers are closures holding a reference to the caller's variable,
 * so that variable must outlive every read. Fields are declared first through chained calls, then
 * read() picks the form; reading leaves the reader itself unchanged, so it can be used again.
 * Targets are written as the walk goes, so a failed read can leave some of them already changed.
 */
#include "common/json/record.hpp"

#include "common/json/typed.hpp"

namespace tandor::json {
namespace {

// A field reader for any conversion of typed.hpp.
template <class T, class Convert>
FieldRead store(T& target, Convert convert) {
  return [&target, convert](const Value& value) -> Parsed<void> {
    auto converted = convert(value);
    // Returning here, ahead of the assignment, keeps the target's old value when the conversion
    // fails.
    if (!converted) return std::unexpected(converted.error());
    target = std::move(*converted);
    return {};
  };
}

}  // namespace

FieldRead into(std::string& target) { return store(target, to_text); }
FieldRead into(std::optional<std::string>& target) { return store(target, to_optional_text); }
FieldRead into(bool& target) { return store(target, to_flag); }
FieldRead into(std::uint32_t& target) { return store(target, to_u32); }
FieldRead into(std::uint64_t& target) { return store(target, to_u64); }
FieldRead into(std::int64_t& target) { return store(target, to_i64); }
FieldRead into(double& target) { return store(target, to_f64); }
FieldRead into(std::vector<std::string>& target) { return store(target, to_text_list); }

FieldRead into(Value& target) {
  return [&target](const Value& value) -> Parsed<void> {
    target = value;
    return {};
  };
}

RecordReader& RecordReader::required(std::string name, FieldRead read) {
  fields_.push_back({std::move(name), std::move(read), true});
  return *this;
}

RecordReader& RecordReader::optional(std::string name, FieldRead read) {
  fields_.push_back({std::move(name), std::move(read), false});
  return *this;
}

Parsed<void> RecordReader::read(const Value& value) const {
  if (value.is_object()) return read_members(value.as_object(), value.position());
  if (value.is_array()) return read_elements(value.as_array(), value.position());
  return std::unexpected(error_at(value, invalid_type(value, expecting_)));
}

RecordReader& RecordReader::deny_unknown_fields() {
  deny_unknown_ = true;
  return *this;
}

RecordReader& RecordReader::whole_array() {
  whole_array_ = true;
  return *this;
}

std::vector<std::string> RecordReader::field_names() const {
  std::vector<std::string> names;
  for (const Field& field : fields_) names.push_back(field.name);
  return names;
}

Parsed<void> RecordReader::read_members(std::span<const Member> members, Position end) const {
  // One flag per declared field, index for index: it tells a repeated key from a first one and
  // later shows which required fields were left out.
  std::vector<bool> seen(fields_.size(), false);
  for (const Member& member : members) {
    bool known = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name != member.key) continue;
      if (seen[i]) return std::unexpected(ParseError::at(duplicate_field(member.key), member.key_position));
      seen[i] = true;
      known = true;
      if (auto read = fields_[i].read(member.value); !read) return read;
      // The first declaration of a name takes the member, so a second declaration of the same name
      // would never be marked as seen.
      break;
    }
    if (!known && deny_unknown_) {
      std::vector<std::string_view> names;
      for (const Field& field : fields_) names.push_back(field.name);
      return std::unexpected(ParseError::at(unknown_field(member.key, names), member.key_position));
    }
  }
  // Runs after the whole walk, so a repeated key or a bad value is reported ahead of a missing
  // field.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen[i]) {
      return std::unexpected(ParseError::at(missing_field(fields_[i].name), end));
    }
  }
  return {};
}

Parsed<void> RecordReader::read_elements(std::span<const Value> elements, Position end) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i < elements.size()) {
      if (auto read = fields_[i].read(elements[i]); !read) return read;
    } else if (fields_[i].required || whole_array_) {
      // The length reported is this field's index: with whole_array() set, three fields and no
      // elements fail at length 0 even if the first field is optional.
      std::string expected = expecting_ + " with " + element_count(fields_.size());
      return std::unexpected(ParseError::at(invalid_length(i, expected), end));
    }
  }
  // Surplus elements are looked for last, so a bad element among the declared ones is reported
  // first.
  if (elements.size() > fields_.size()) {
    std::string expected = element_count(fields_.size()) + " in sequence";
    return std::unexpected(ParseError::at(invalid_length(elements.size(), expected), end));
  }
  return {};
}

}  // namespace tandor::json
