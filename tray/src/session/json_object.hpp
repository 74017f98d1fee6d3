#pragma once
// The client's files and replies are objects only: the array form of records that the shared
// record reader also takes is refused before it gets there.

#include <string_view>

#include "common/json/parse_error.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/value.hpp"

namespace tandor::tray {

inline json::Parsed<void> read_object_record(const json::RecordReader& reader, const json::Value& value,
                                             std::string_view expecting) {
  if (!value.is_object()) return std::unexpected(json::error_at(value, json::invalid_type(value, expecting)));
  return reader.read(value);
}

}  // namespace tandor::tray
