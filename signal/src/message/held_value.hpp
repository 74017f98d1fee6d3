#pragma once
// Holding JSON values while a frame is read, and turning held values into the records of a
// message. The plain member types (text, optional text, list of text, flag, u32) convert with
// the json module's own readers; what is particular to messages is here.

#include "common/json/parse_error.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/value.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::message {

// The next value read whole, every array and object in it taken from the reader's depth budget.
json::Parsed<json::Value> buffer_json_value(json::Reader& reader);

// An object with "others", "can_share_profile" and "sharing_profile", or an array of the three.
json::Parsed<WatchRoster> read_watch_roster(const json::Value& value);

// An object with "name" and an optional "avatar", or an array of the name and maybe the avatar.
json::Parsed<WatchProfile> read_watch_profile(const json::Value& value);

// A record field read with read_watch_roster.
json::FieldRead into(WatchRoster& target);

}  // namespace tandor::signal::message
