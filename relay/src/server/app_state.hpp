#pragma once
// The state every request handler of one relay process shares. Copies are cheap: texts are copied,
// everything else is a shared handle.

#include <memory>
#include <optional>
#include <string>

#include "common/async/semaphore.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/friends/friendship_table.hpp"
#include "relay/src/friends/social_store.hpp"
#include "relay/src/rooms/room_table.hpp"

namespace tandor::relay::server {

inline constexpr std::size_t kFriendsPermits = 32;
inline constexpr std::size_t kPresencePermits = 512;

struct DiscordOAuthConfig {
  std::string client_id{};
  std::string client_secret{};  // never printed
  std::string redirect_uri{};
};

struct AppState {
  std::optional<DiscordOAuthConfig> discord_oauth{};
  bool session_table = false;  // durable session storage is configured
  auth::SessionStore auth_store{};
  std::shared_ptr<relay::RoomTable> room_table{};
  bool social_table = false;
  std::shared_ptr<async::Semaphore> friends_permits{};
  std::shared_ptr<async::Semaphore> presence_permits{};
  std::shared_ptr<async::Semaphore> friend_write_lock{};
  // Profile cache, rate windows and, without a table, the friends graph itself.
  std::shared_ptr<friends::SharedSocialMemory> social_memory = std::make_shared<friends::SharedSocialMemory>();
  std::shared_ptr<friends::FriendshipTable> social_entities{};  // null: the friends graph lives in memory
  const Clock* social_clock = &system_clock();
};

}  // namespace tandor::relay::server
