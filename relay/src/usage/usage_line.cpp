/*
 * Builds one window's log line in a single string, which the JSON writer extends in place behind
 * the prefix.
 */
#include "relay/src/usage/usage_line.hpp"

#include "common/json/writer.hpp"

namespace tandor::relay::usage {

std::string usage_line(const UsageWindow& window) {
  std::string line;
  // Only a starting size: a longer object makes the string grow.
  line.reserve(kUsageLinePrefix.size() + 128);
  line.append(kUsageLinePrefix);
  json::Writer json(line);
  // Members come out in the order of these calls, so reordering them changes the line.
  json.begin_object()
      .key("start_ms").unsigned_integer(window.start_ms)
      .key("end_ms").unsigned_integer(window.end_ms)
      .key("room_ms").unsigned_integer(window.room_ms)
      .key("viewer_ms").unsigned_integer(window.viewer_ms)
      .key("watched_room_ms").unsigned_integer(window.watched_room_ms)
      .key("streams_started").unsigned_integer(window.streams_started)
      .key("viewer_joins").unsigned_integer(window.viewer_joins)
      .key("peak_rooms").unsigned_integer(window.peak_rooms)
      .key("peak_viewers").unsigned_integer(window.peak_viewers)
      .end_object();
  return line;
}

}  // namespace tandor::relay::usage
