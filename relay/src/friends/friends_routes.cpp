/*
 * Serves the friends route and turns outcomes into HTTP answers. serve_friends sends a POST
 * through parse_change_body and post_friend_action, and any other method to get_friends. Both
 * handlers take a permit, authenticate, and only then use the friend store; the permit stays in a
 * local until the handler ends, so it covers the storage waits as well. The listing goes from
 * query_friendships through sort_friendships to snapshot_json, and friend errors from either path
 * end in social_error_response.
 */
#include "relay/src/friends/friends_routes.hpp"

#include <algorithm>
#include <utility>

#include "common/output.hpp"
#include "common/unicode.hpp"
#include "relay/src/auth/request_auth.hpp"
#include "relay/src/friends/change_body.hpp"
#include "relay/src/friends/friend_query.hpp"
#include "relay/src/friends/request_limiter.hpp"

namespace tandor::relay::friends {
namespace {

namespace http = boost::beast::http;
using server::HttpResponse;

constexpr const char* kLimitText = "friend or request limit reached";

// The same answer serves a used-up permit pool and SocialErrorKind::Limit, so the client cannot
// tell from it which limit was met.
HttpResponse limit_response() { return server::text_response(kLimitText, http::status::too_many_requests); }

std::optional<std::string> authorization_of(const server::HttpRequest& head) {
  // A missing header is passed on as nullopt and left for authenticate_request to judge.
  auto found = head.find(http::field::authorization);
  if (found == head.end()) return std::nullopt;
  return std::string(found->value());
}

// The revision comes from the relationship, not the account: it is what the client sends back in a
// Change, and decide compares it with the stored one.
Contact contact_of(const Identity& other, const Relationship& relationship) {
  return Contact{.id = other.id, .name = other.name, .avatar_url = other.avatar_url, .revision = relationship.revision};
}

void sort_contacts(std::vector<Contact>& contacts) {
  // std::string compares as unsigned bytes: capitals before small letters, the id 10 before 9.
  std::stable_sort(contacts.begin(), contacts.end(), [](const Contact& a, const Contact& b) {
    // Ids break ties between equal names, which keeps the order the same from call to call
    // although memory records arrive in no particular order.
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
}

}  // namespace

SocialStore social_store(const server::AppState& state) {
  // Fields not set here, such as the query deadline and the write lock wait, keep the defaults of
  // SocialStore.
  return SocialStore{.table = state.social_entities,
                     .memory = state.social_memory,
                     .friend_write_lock = state.friend_write_lock,
                     .clock = state.social_clock};
}

HttpResponse social_error_response(SocialError error) {
  switch (error.kind) {
    case SocialErrorKind::InvalidRequest:
      return server::text_response(std::move(error.text), http::status::bad_request);
    case SocialErrorKind::NotRecipient:
      return server::text_response("only the recipient can answer this request", http::status::forbidden);
    case SocialErrorKind::Conflict:
      return server::text_response("this request changed; refresh and try again", http::status::conflict);
    case SocialErrorKind::NotFound:
      return server::text_response("friend or request not found; your friend may need to open the updated Tandor once",
                                   http::status::not_found);
    case SocialErrorKind::Limit:
      return limit_response();
    case SocialErrorKind::Storage:
      break;
  }
  // Only Storage gets here, the other kinds having returned. A missing cause is logged as an
  // unknown failure, and control characters are replaced so that a cause with a line break stays
  // on one log line.
  const std::string chain = error.cause ? error.cause->full() : std::string("unknown failure");
  output::err_line("[friends] storage operation failed: " + unicode::replace_control_characters(chain));
  return server::text_response("could not save or load friends; try again shortly", http::status::service_unavailable);
}

FriendsSnapshot sort_friendships(const std::string& caller_id, const std::vector<Relationship>& relationships) {
  FriendsSnapshot snapshot;
  for (const Relationship& relationship : relationships) {
    // Takes for granted that the caller is one side of each relationship, as query_friendships
    // ensures; for an unrelated one, the sender would be listed as the other account.
    const bool sent = relationship.sender.id == caller_id;
    const Identity& other = sent ? relationship.recipient : relationship.sender;
    // An accepted pair counts as friends whichever side asked; the direction matters just while
    // the request is pending.
    if (relationship.state == RelationshipState::Accepted) {
      snapshot.friends.push_back(contact_of(other, relationship));
    } else if (relationship.state == RelationshipState::Pending) {
      (sent ? snapshot.outgoing : snapshot.incoming).push_back(contact_of(other, relationship));
    }
  }
  sort_contacts(snapshot.friends);
  sort_contacts(snapshot.incoming);
  sort_contacts(snapshot.outgoing);
  return snapshot;
}

void write_friend_entries(json::Writer& out, std::string_view member, const std::vector<Contact>& contacts) {
  out.key(member).begin_array();
  for (const Contact& contact : contacts) {
    out.begin_object().key("id").string(contact.id).key("name").string(contact.name).key("avatar_url");
    // The key is written in both cases, with null for no avatar, so each entry has the same four
    // members.
    if (contact.avatar_url) {
      out.string(*contact.avatar_url);
    } else {
      out.null();
    }
    out.key("revision").string(contact.revision).end_object();
  }
  out.end_array();
}

std::string snapshot_json(const FriendsSnapshot& snapshot) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  write_friend_entries(out, "friends", snapshot.friends);
  write_friend_entries(out, "incoming", snapshot.incoming);
  write_friend_entries(out, "outgoing", snapshot.outgoing);
  out.end_object();
  return text;
}

boost::asio::awaitable<HttpResponse> get_friends(server::AppState state, std::optional<std::string> authorization) {
  // Refused at once rather than queued: the pool bounds the work social routes may pile up.
  auto permit = state.friends_permits->try_acquire();
  if (!permit) co_return limit_response();

  auto caller = co_await auth::authenticate_request(state.auth_store, std::move(authorization));
  if (!caller) co_return server::auth_refusal_response(caller.error());
  const SocialStore store = social_store(state);

  // Comes before the profile save and the query, so a request over the rate causes neither. The
  // POST handler has no such call, as apply_friend_action counts against a budget of its own.
  auto counted = co_await check_account_rate(store, caller->id);
  if (!counted) co_return social_error_response(std::move(counted.error()));
  auto saved = co_await save_profile(store, *caller);
  if (!saved) co_return social_error_response(std::move(saved.error()));
  auto relationships = co_await query_friendships(store, caller->id);
  if (!relationships) co_return social_error_response(std::move(relationships.error()));

  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = snapshot_json(sort_friendships(caller->id, *relationships));
  // Sets Content-Length from the body, so it has to follow the assignment above.
  response.prepare_payload();
  co_return response;
}

boost::asio::awaitable<HttpResponse> post_friend_action(server::AppState state,
                                                        std::optional<std::string> authorization, Change change) {
  // Unauthenticated requests take a permit too, so a flood of bad tokens is bounded as well.
  auto permit = state.friends_permits->try_acquire();
  if (!permit) co_return limit_response();

  auto caller = co_await auth::authenticate_request(state.auth_store, std::move(authorization));
  if (!caller) co_return server::auth_refusal_response(caller.error());

  SocialStore store = social_store(state);
  auto applied = co_await apply_friend_action(std::move(store), std::move(*caller), std::move(change));
  if (!applied) co_return social_error_response(std::move(applied.error()));
  // The empty 204 covers both a change written now and one that already stood, since
  // apply_friend_action reports both as success.
  co_return server::empty_response(http::status::no_content);
}

boost::asio::awaitable<HttpResponse> serve_friends(const server::HttpRequest& head, server::RequestBody& body,
                                                   server::AppState state) {
  std::optional<std::string> authorization = authorization_of(head);
  if (head.method() != http::verb::post) co_return co_await get_friends(std::move(state), std::move(authorization));
  // The body comes first: a request that cannot be read as a Change takes no permit.
  auto change = co_await parse_change_body(head, body);
  if (!change) {
    co_return server::text_response(std::move(change.error().text), static_cast<http::status>(change.error().status));
  }
  co_return co_await post_friend_action(std::move(state), std::move(authorization), std::move(*change));
}

}  // namespace tandor::relay::friends
