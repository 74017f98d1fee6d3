#pragma once
// The client's files and replies are objects only: the array form of records that the shared
// record reader also takes is refused before it gets there.

#include <string>
#include <string_view>

#include "common/json/parse_error.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/value.hpp"

namespace tandor::tray {

// Failures of the client's own readers, placed at a member's key or at a node.
inline std::unexpected<json::ParseError> error_at_key(const json::Member& member, std::string message) {
  return std::unexpected(json::ParseError::at(std::move(message), member.key_position));
}
inline std::unexpected<json::ParseError> error_at_node(const json::Value& node, std::string message) {
  return std::unexpected(json::error_at(node, std::move(message)));
}

inline json::Parsed<void> read_object_record(const json::RecordReader& reader, const json::Value& value,
                                             std::string_view expecting) {
  if (!value.is_object()) return error_at_node(value, json::invalid_type(value, expecting));
  return reader.read(value);
}

}  // namespace tandor::tray
