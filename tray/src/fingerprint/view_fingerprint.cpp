/*
 * Reduces the view's state to a value that can be compared with an earlier capture.
 * `capture_view_fingerprint` copies the small values and calls the two digest functions, which
 * walk the friend lists through the feed helpers. Each digest starts from a fresh feed, so equal
 * input gives equal numbers from one capture to the next. The order of the feeds is part of the
 * result.
 */
#include "tray/src/fingerprint/view_fingerprint.hpp"

#include <algorithm>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"

namespace tandor::tray {
namespace {

// Each feed reads every field of its struct that the view shows; the counts stop the build when
// a field is added, until it is fed here (or said to be of no account) and the count follows.
void feed_identity(DigestFeed& feed, const std::string& id, const std::string& name,
                   const std::optional<std::string>& avatar_url) {
  feed.text(id);
  feed.text(name);
  // The flag keeps a missing URL apart from an empty one: the first feeds a lone 0, the second a 1
  // and then the text's end byte.
  feed.flag(avatar_url.has_value());
  if (avatar_url) feed.text(*avatar_url);
}

void feed_friend(DigestFeed& feed, const Friend& f) {
  static_assert(field_count<Friend>() == 3, "Friend has a new field: feed it here if the view shows it");
  feed_identity(feed, f.id, f.name, f.avatar_url);
}

void feed_contact(DigestFeed& feed, const Contact& c) {
  static_assert(field_count<Contact>() == 4, "Contact has a new field: feed it here if the view shows it");
  feed_identity(feed, c.id, c.name, c.avatar_url);
  // A changed revision alters the digest even when the name and picture URL stay the same.
  feed.text(c.revision);
}

void feed_presence(DigestFeed& feed, const presence::Presence& presence) {
  static_assert(field_count<presence::Live>() == 1, "Live has a new field: feed it here if the view shows it");
  // The alternative's index tells the kinds of presence apart; only `Live` adds its code to it.
  feed.number(presence.index());
  if (const auto* live = std::get_if<presence::Live>(&presence)) feed.text(live->code);
}

void feed_friends_error(DigestFeed& feed, const std::optional<FriendsError>& error) {
  feed.flag(error.has_value());
  if (!error) return;
  const auto* text = std::get_if<std::string>(&*error);
  // An error that isn't a string feeds just this false flag, so all such errors look alike in the
  // digest.
  feed.flag(text != nullptr);
  if (text) feed.text(*text);
}

}  // namespace

std::uint64_t friends_digest(const FriendsState& friends) {
  DigestFeed feed;
  for (const Friend& f : friends.friends) {
    feed_friend(feed, f);
    if (friends.presence_by_id.empty()) {
      // An empty presence map feeds eight zero bytes per friend, while a filled map that lacks the
      // friend feeds a single zero byte. The digest therefore changes when the first presence
      // arrives, even for friends it doesn't mention.
      feed.number(0);
      continue;
    }
    auto found = friends.presence_by_id.find(f.id);
    feed.flag(found != friends.presence_by_id.end());
    if (found != friends.presence_by_id.end()) feed_presence(feed, found->second);
  }
  return feed.value();
}

std::uint64_t friend_lists_digest(const FriendsState& friends) {
  static_assert(field_count<FriendLists>() == 3, "FriendLists has a new list: feed it here");
  DigestFeed feed;
  for (const auto* list : {&friends.friend_lists.friends, &friends.friend_lists.incoming, &friends.friend_lists.outgoing}) {
    // The size marks where each list begins, so a contact that moves from the end of incoming to
    // the start of outgoing still changes the bytes fed.
    feed.number(list->size());
    for (const Contact& c : *list) feed_contact(feed, c);
  }
  feed_friends_error(feed, friends.friends_error);
  feed.flag(friends.friends_loaded);
  // Waiting and in flight count as one busy state: passing from the first to the second doesn't
  // change the digest.
  feed.flag(friends.pending_friend_action || friends.friend_action_in_flight);
  return feed.value();
}

ViewFingerprint capture_view_fingerprint(const FingerprintSource& source, const FriendsState& friends,
                                         const std::optional<FriendMenu>& menu,
                                         const std::optional<presence::PresenceError>& presence_error,
                                         const Clock& clock) {
  ViewFingerprint print;
  print.shown = source.shown;
  // A menu whose friend has left the list is captured as no menu.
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
    // The limit itself is excluded: a code copied at 10.0 s counts as copied at 11.9 s and no
    // longer at 12.0 s.
    print.share_code_copied = now < *source.share_code_copied_at || now - *source.share_code_copied_at < kShareCodeCopiedFor;
  }
  return print;
}

}  // namespace tandor::tray
