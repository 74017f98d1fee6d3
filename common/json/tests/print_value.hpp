#pragma once
// Test failures show values as JSON text. Every test file includes this, so that all of them
// agree on how a Value is printed.

#include <ostream>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace tandor::json {

inline void PrintTo(const Value& value, std::ostream* out) { *out << to_json(value); }

}  // namespace tandor::json
