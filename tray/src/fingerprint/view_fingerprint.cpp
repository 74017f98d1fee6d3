#include "tray/src/fingerprint/view_fingerprint.hpp"

#include <algorithm>

#include "tray/src/fingerprint/digest_feed.hpp"

namespace tandor::tray {
namespace {

void feed_identity(DigestFeed& feed, const std::string& id, const std::string& name,
                   const std::optional<std::string>& avatar_url) {
  feed.text(id);
  feed.text(name);
  feed.number(avatar_url ? 1 : 0);
  if (avatar_url) feed.text(*avatar_url);
}

}  // namespace

std::uint64_t friends_digest(const FriendsState& friends) {
  DigestFeed feed;
  for (const Friend& f : friends.friends) {
    feed_identity(feed, f.id, f.name, f.avatar_url);
    if (friends.presence_by_id.empty()) {
      feed.number(0);
      continue;
    }
    auto found = friends.presence_by_id.find(f.id);
    feed.number(found != friends.presence_by_id.end() ? 1 : 0);
    if (found == friends.presence_by_id.end()) continue;
    feed.number(found->second.index());
    if (const auto* live = std::get_if<presence::Live>(&found->second)) feed.text(live->code);
  }
  return feed.value();
}

std::uint64_t friend_lists_digest(const FriendsState& friends) {
  DigestFeed feed;
  for (const auto* list : {&friends.friend_lists.friends, &friends.friend_lists.incoming, &friends.friend_lists.outgoing}) {
    feed.number(list->size());
    for (const Contact& c : *list) {
      feed_identity(feed, c.id, c.name, c.avatar_url);
      feed.text(c.revision);
    }
  }
  if (!friends.friends_error) {
    feed.number(0);
  } else {
    feed.number(1);
    if (const auto* text = std::get_if<std::string>(&*friends.friends_error)) {
      feed.number(1);
      feed.text(*text);
    } else {
      feed.number(0);
    }
  }
  feed.flag(friends.friends_loaded);
  feed.flag(friends.pending_friend_action || friends.friend_action_in_flight);
  return feed.value();
}

ViewFingerprint capture_view_fingerprint(const FingerprintSource& source, const FriendsState& friends,
                                         const std::optional<FriendMenu>& menu,
                                         const std::optional<presence::PresenceError>& presence_error,
                                         const Clock& clock) {
  ViewFingerprint print;
  print.shown = source.shown;
  if (menu && std::any_of(friends.friends.begin(), friends.friends.end(),
                          [&](const Friend& f) { return f.id == menu->friend_id; })) {
    print.menu_friend_id = menu->friend_id;
  }
  print.presence_error = presence_error;
  print.friends_digest = friends_digest(friends);
  print.avatar_count = friends.friend_avatars.size();
  print.friend_lists_digest = friend_lists_digest(friends);
  if (source.share_code_copied_at) {
    // A clock that went backwards since the copy still counts as "just copied".
    const auto now = clock.monotonic_now();
    print.share_code_copied = now < *source.share_code_copied_at || now - *source.share_code_copied_at < kShareCodeCopiedFor;
  }
  return print;
}

}  // namespace tandor::tray
