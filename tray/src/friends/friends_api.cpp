/*
 * Carries one friends job from the worker thread to the relay and back. The worker takes the
 * shared client from its slot and hands it to the call, which picks POST or GET by whether the job
 * holds an action. While the transfer runs, the head callback sets how many body bytes may be kept
 * and the body callback fills that room. The status then decides how the kept bytes are used:
 * ignored, parsed strictly into the three lists, or condensed into an error text.
 */
#include "tray/src/friends/friends_api.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/json/reader.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "common/media_type.hpp"
#include "common/unicode.hpp"
#include "tray/src/http/http_status.hpp"
#include "tray/src/session/json_object.hpp"

namespace tandor::tray {
namespace {

using json::Member;
using json::Parsed;
using json::ParseError;
using json::Value;

// Reads one contact in a single pass over its members, skipping unknown keys. The id, name and
// avatar are only remembered by pointer and converted after the loop, while the revision is
// converted on the spot. A badly typed revision is therefore reported before a missing id, and a
// missing id before a badly typed name.
Parsed<Contact> read_contact(const Value& value) {
  if (!value.is_object()) return error_at_node(value, json::invalid_type(value, "struct Contact"));
  Contact contact;
  const Member* id = nullptr;
  const Member* name = nullptr;
  const Member* avatar = nullptr;
  bool has_revision = false;
  for (const Member& m : value.as_object()) {
    if (m.key == "revision") {
      if (has_revision) return error_at_key(m, json::duplicate_field("revision"));
      auto text = json::to_text(m.value);
      if (!text) return std::unexpected(text.error());
      contact.revision = std::move(*text);
      has_revision = true;
      continue;
    }
    // The slot points at the pointer for this key, so one null test serves as the duplicate check
    // for all three keys.
    const Member** slot = m.key == "id" ? &id : m.key == "name" ? &name : m.key == "avatar_url" ? &avatar : nullptr;
    if (!slot) continue;
    if (*slot) return error_at_key(m, json::duplicate_field(m.key));
    *slot = &m;
  }
  if (!id) return error_at_node(value, json::missing_field("id"));
  if (!name) return error_at_node(value, json::missing_field("name"));
  if (!has_revision) return error_at_node(value, json::missing_field("revision"));
  auto id_text = json::to_text(id->value);
  if (!id_text) return std::unexpected(id_text.error());
  auto name_text = json::to_text(name->value);
  if (!name_text) return std::unexpected(name_text.error());
  contact.id = std::move(*id_text);
  contact.name = std::move(*name_text);
  // The avatar is the one optional member: without it the contact keeps its default avatar_url and
  // is still accepted.
  if (avatar) {
    auto url = json::to_optional_text(avatar->value);
    if (!url) return std::unexpected(url.error());
    contact.avatar_url = std::move(*url);
  }
  return contact;
}

// The error body's detail: whitespace runs collapsed to one space, trimmed, its first 240
// characters. The body is valid UTF-8 by then.
std::string error_detail(std::string_view text) {
  std::string collapsed;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // The result is dereferenced unchecked, which holds only for valid UTF-8; the caller tests the
    // body before passing it in.
    const char32_t c = *unicode::decode_next(text, pos);
    if (unicode::is_white_space(c)) {
      gap = true;
      continue;
    }
    // A gap is written only when a later character follows it, so leading and trailing whitespace
    // never reach the result: "  no \n such  " becomes "no such".
    if (gap && !collapsed.empty()) collapsed += ' ';
    gap = false;
    collapsed.append(text.substr(start, pos - start));
  }
  std::size_t pos = 0;
  // Counts decoded characters but advances by bytes, so the cut falls between characters: 300
  // two-byte characters are cut to 240, which is 480 bytes.
  for (std::size_t chars = 0; pos < collapsed.size() && chars < kFriendErrorDetailChars; ++chars) {
    unicode::decode_next(collapsed, pos);
  }
  collapsed.resize(pos);
  return collapsed;
}

FriendsOutcome failed(std::string text) { return FriendsFailed{FriendsError(std::move(text))}; }

// How much of an answer's body is read: none of a 401 or of a change's success, the lists, or
// the start of an error text.
std::size_t body_room(long status, bool post) {
  if (status == 401) return 0;
  if (status >= 200 && status <= 299) return post ? 0 : kFriendListsLimit;
  return kFriendErrorTextLimit;
}

// An answer's status and the body up to its room; a body going past the room is cut there.
struct KeptBody {
  long status = 0;
  std::size_t room = 0;
  std::string body;
  bool html = false;

  bool keep(std::string_view chunk) {
    // The inner min keeps the subtraction from wrapping below zero. With a room of 4096 and 4000
    // bytes kept, a chunk of 200 adds 96 and returns false, which stops the transfer. With a room
    // of 0, the first non-empty chunk already stops it.
    const std::size_t fits = std::min(chunk.size(), room - std::min(room, body.size()));
    body.append(chunk.substr(0, fits));
    return fits == chunk.size();
  }
};

}  // namespace

std::string_view wire_name(FriendActionKind kind) {
  switch (kind) {
    case FriendActionKind::Request: return "request";
    case FriendActionKind::Accept: return "accept";
    case FriendActionKind::Decline: return "decline";
    case FriendActionKind::Cancel: return "cancel";
    case FriendActionKind::Remove: return "remove";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "request";
}

std::string friend_action_body(const FriendAction& action) {
  std::string body;
  json::Writer out(body);
  out.begin_object().key("action").string(wire_name(action.kind)).key("target_id").string(action.target_id);
  // The key is written in either case, with null standing for an action that has no revision.
  out.key("revision");
  if (action.revision) {
    out.string(*action.revision);
  } else {
    out.null();
  }
  out.end_object();
  return body;
}

// One bad element fails the whole list, so a caller never gets part of it; an empty array gives an
// empty list.
Parsed<std::vector<Contact>> read_contact_list(const Value& value) {
  if (!value.is_array()) return error_at_node(value, json::invalid_type(value, "a sequence"));
  std::vector<Contact> list;
  for (const Value& element : value.as_array()) {
    auto contact = read_contact(element);
    if (!contact) return std::unexpected(contact.error());
    list.push_back(std::move(*contact));
  }
  return list;
}

Result<FriendLists> read_friend_lists(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error().to_error());
  if (!value->is_object()) return fail(json::error_at(*value, json::invalid_type(*value, "struct Snapshot")).to_error());
  FriendLists lists;
  // Ties each key to the list it fills and records whether it was met, so an empty array still
  // counts as present while an absent key is an error.
  struct Slot {
    std::string_view key;
    std::vector<Contact>* list;
    bool seen = false;
  };
  Slot slots[] = {{"friends", &lists.friends}, {"incoming", &lists.incoming}, {"outgoing", &lists.outgoing}};
  for (const Member& m : value->as_object()) {
    for (Slot& slot : slots) {
      if (m.key != slot.key) continue;
      if (slot.seen) return fail(ParseError::at(json::duplicate_field(slot.key), m.key_position).to_error());
      auto list = read_contact_list(m.value);
      if (!list) return fail(list.error().to_error());
      *slot.list = std::move(*list);
      slot.seen = true;
    }
  }
  // Runs in slot order, so when several keys are missing the error names the first of friends,
  // incoming, outgoing.
  for (const Slot& slot : slots) {
    if (!slot.seen) return fail(json::error_at(*value, json::missing_field(slot.key)).to_error());
  }
  return lists;
}

FriendsOutcome call_friends_api(const FriendsJob& job, const PooledHttp& client, const std::atomic<bool>* cancel) {
  const bool post = job.action.has_value();
  KeptBody kept;
  HttpRequest request{.method = post ? "POST" : "GET", .url = job.url, .bearer_token = job.token};
  if (post) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = friend_action_body(*job.action);
  } else {
    request.cancel = cancel;
  }
  // The room is ours to keep, so the transfer's own cap stays out of the way.
  request.max_response_bytes = static_cast<std::size_t>(-1);
  // The room starts at 0 and is known only once the status is, so the body callback relies on this
  // one having run first.
  request.on_head = [&kept, post](long status, std::optional<std::uint64_t>, std::string_view content_type) {
    kept.status = status;
    kept.room = body_room(status, post);
    kept.html = media_type(content_type) == "text/html";
    return true;
  };
  request.on_body = [&kept](std::string_view chunk) { return kept.keep(chunk); };
  auto sent = client.send(request);
  // Past the room the transfer stops; what was kept is the answer.
  if (!sent && sent.error().kind != HttpFailure::stopped) return failed(sent.error().error.message());
  // Tested before the success and error branches, for changes and refreshes alike, so an expired
  // session comes back as its own error value and not as text.
  if (kept.status == 401) return FriendsFailed{FriendsError(presence::SessionExpired{})};
  if (kept.status >= 200 && kept.status <= 299) {
    if (post) return ActionDone{};
    auto lists = read_friend_lists(kept.body);
    if (!lists) return failed(lists.error().full());
    return std::move(*lists);
  }
  // Only error bodies get this far. The check must stay ahead of error_detail, which decodes
  // without testing.
  if (!unicode::is_valid_utf8(kept.body)) return failed("stream did not contain valid UTF-8");
  // Applies to a refresh only; a 404 answering a change falls through and shows the status with
  // the relay's own detail.
  if (kept.status == 404 && !post) return failed("This relay needs an update to support friend requests.");
  // A page is a web server's own (a proxy while the relay is away), not the relay's words.
  if (kept.html) return failed(status_text(kept.status));
  return failed(fmt::format("{}: {}", status_text(kept.status), error_detail(kept.body)));
}

void friend_actions_worker(const FriendsJob& job, WorkerContext<FriendsOutcome> context) {
  if (context.cancelled()) return;
  std::shared_ptr<PooledHttp> client;
  std::optional<FriendsOutcome> outcome;
  {
    // The lock covers the build, so two workers sharing the slot cannot both create a client, and
    // it is released before the request, so a slow transfer does not hold up others. A failed
    // build leaves the slot empty, and the next run tries again.
    std::lock_guard lock(job.client_slot->mutex);
    if (!job.client_slot->client) {
      auto built = PooledHttp::build();
      if (built) {
        job.client_slot->client = std::move(*built);
      } else {
        outcome = failed(built.error().message());
      }
    }
    client = job.client_slot->client;
  }
  // An outcome set by now means the build failed and the client is null, so this test also guards
  // the dereference.
  if (!outcome) outcome = call_friends_api(job, *client, context.cancel.get());
  // Lets go of this run's share of the client before the outcome is sent, so the receiver never
  // sees a result while this run still holds it.
  client.reset();
  // A cancel that arrives during the request drops the outcome, even that of a change the relay
  // has already answered.
  if (context.cancelled()) return;
  context.results.send(std::move(*outcome));
}

}  // namespace tandor::tray
