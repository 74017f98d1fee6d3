/*
 * Turns a Signal into the JSON text of one frame. serialize_signal opens the object, and
 * std::visit hands the held message to a generic lambda that writes its kTag as "type" and then
 * calls the write_members overload for that message type. The overloads add members to an object
 * that is already open and leave closing it to serialize_signal. A new alternative of the variant
 * needs its own overload here, or the visit does not compile.
 */
#include <string>

#include "common/json/writer.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::message {
namespace {

// Enough for the short messages (tags, codes, peers, candidates) to need one allocation.
constexpr std::size_t kInitialCapacity = 128;

void write_members(json::Writer& writer, const Authenticate& message) {
  writer.key("session").string(message.session);
}

void write_members(json::Writer& writer, const Authenticated& message) {
  writer.key("name").string(message.name);
}

// An empty list still gives the key with an empty array, so the member is present in each Host
// text.
void write_members(json::Writer& writer, const Host& message) {
  writer.key("visible_to").begin_array();
  for (const std::string& id : message.visible_to) writer.string(id);
  writer.end_array();
}

void write_members(json::Writer& writer, const Hosting& message) {
  writer.key("code").string(message.code);
  write_json_optional_string_field(writer, "diagnostic_session", message.diagnostic_session);
}

// With code "ABC" and no roster wanted, the whole text is {"type":"join","code":"ABC"}.
void write_members(json::Writer& writer, const Join& message) {
  writer.key("code").string(message.code);
  // Left out when false, which is also what its absence reads as.
  if (message.watch_roster) writer.key("watch_roster").boolean(true);
}

void write_members(json::Writer& writer, const StreamInfo& message) {
  write_json_optional_string_field(writer, "host_name", message.host_name);
  write_json_optional_string_field(writer, "host_id", message.host_id);
  write_json_optional_string_field(writer, "host_avatar", message.host_avatar);
  write_json_optional_string_field(writer, "diagnostic_session", message.diagnostic_session);
}

// Opens and closes an object of its own, unlike write_members, because a profile stands as an
// element of an array.
void write_profile(json::Writer& writer, const WatchProfile& profile) {
  writer.begin_object();
  writer.key("name").string(profile.name);
  // Unlike the optional texts of messages, an absent avatar is left out rather than null.
  if (profile.avatar) writer.key("avatar").string(*profile.avatar);
  writer.end_object();
}

void write_members(json::Writer& writer, const WatchRosterMessage& message) {
  const WatchRoster& roster = message.roster;
  writer.key("roster").begin_object();
  writer.key("others").begin_array();
  for (const std::optional<WatchProfile>& slot : roster.others) {
    if (slot) {
      write_profile(writer, *slot);
    } else {
      // An empty slot keeps its place as null, so the array is as long as the roster: a profile
      // named "Ann" and a hidden watcher give [{"name":"Ann"},null].
      writer.null();
    }
  }
  writer.end_array();
  writer.key("can_share_profile").boolean(roster.can_share_profile);
  writer.key("sharing_profile").boolean(roster.sharing_profile);
  writer.end_object();
}

void write_members(json::Writer& writer, const ShareViewerProfile& message) {
  writer.key("enabled").boolean(message.enabled);
}

void write_members(json::Writer& writer, const ViewerJoined& message) {
  writer.key("peer").string(message.peer);
  write_json_optional_string_field(writer, "name", message.name);
  write_json_optional_string_field(writer, "id", message.id);
  write_json_optional_string_field(writer, "avatar_url", message.avatar_url);
}

void write_members(json::Writer& writer, const ViewerLeft& message) {
  writer.key("peer").string(message.peer);
}

// view_relayed accepts exactly these members beside "type", so a member added here would leave it
// without a view of the text. "peer" is written even when empty, and with_peer then replaces the
// value in place instead of adding a second member.
void write_members(json::Writer& writer, const Sdp& message) {
  writer.key("peer").string(message.peer);
  writer.key("kind").string(message.kind);
  writer.key("sdp").string(message.sdp);
}

void write_members(json::Writer& writer, const Ice& message) {
  writer.key("peer").string(message.peer);
  writer.key("mline").unsigned_integer(message.mline);
  writer.key("candidate").string(message.candidate);
}

void write_members(json::Writer& writer, const Error& message) {
  writer.key("message").string(message.message);
}

}  // namespace

void write_json_optional_string_field(json::Writer& writer, std::string_view key,
                                      const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

std::string serialize_signal(const Signal& signal) {
  std::string out;
  out.reserve(kInitialCapacity);
  // The writer appends to out, so the closing brace must be written before out is returned.
  json::Writer writer(out);
  writer.begin_object();
  std::visit(
      [&writer](const auto& message) {
        writer.key("type").string(message.kTag);
        write_members(writer, message);
      },
      signal);
  writer.end_object();
  return out;
}

}  // namespace tandor::signal::message
