#pragma once
// GET /friends lists an account's friends and requests; POST /friends makes one friend change.
// Both answer friend errors through social_error_response, as every social route does.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.hpp"
#include "relay/src/friends/friend_actions.hpp"
#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_error.hpp"
#include "relay/src/friends/social_store.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/request_body.hpp"

namespace tandor::relay::friends {

// The friend operations' view of the relay state.
SocialStore social_store(const server::AppState& state);

// The answer for a friend error; a Storage error is first written to stderr, its cause never
// reaching the client.
server::HttpResponse social_error_response(SocialError error);

// The other account of a relationship, as one listing shows it.
struct Contact {
  std::string id{};
  std::string name{};
  std::optional<std::string> avatar_url{};
  std::string revision{};
  friend bool operator==(const Contact&, const Contact&) = default;
};

struct FriendsSnapshot {
  std::vector<Contact> friends{};   // accepted
  std::vector<Contact> incoming{};  // pending, sent to the caller
  std::vector<Contact> outgoing{};  // pending, sent by the caller
  friend bool operator==(const FriendsSnapshot&, const FriendsSnapshot&) = default;
};

// Sorts the caller's relationships into the three lists, each ordered by name, then id, as bytes.
// History (declined, cancelled, removed) is in none.
FriendsSnapshot sort_friendships(const std::string& caller_id, const std::vector<Relationship>& relationships);

// `member`, then the list as a JSON array of Contact objects.
void write_friend_entries(json::Writer& out, std::string_view member, const std::vector<Contact>& contacts);

// Compact {"friends":[…],"incoming":[…],"outgoing":[…]}.
std::string snapshot_json(const FriendsSnapshot& snapshot);

// `authorization` is the request's first Authorization value.
boost::asio::awaitable<server::HttpResponse> get_friends(server::AppState state,
                                                         std::optional<std::string> authorization);
boost::asio::awaitable<server::HttpResponse> post_friend_action(server::AppState state,
                                                                std::optional<std::string> authorization,
                                                                Change change);

// The route of "/friends": GET (and HEAD) lists, POST reads its Change body and applies it.
boost::asio::awaitable<server::HttpResponse> serve_friends(const server::HttpRequest& head, server::RequestBody& body,
                                                           server::AppState state);

}  // namespace tandor::relay::friends
