#pragma once
// preferences.json: the client's settings, the share codes it hosted, and for every account
// signed in on this computer that account's friends, suggestions, muted ids and own order.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/session/friend.hpp"

namespace tandor::tray {

struct AccountFriends {
  std::vector<Friend> friends;
  std::vector<Friend> suggestions;
  std::vector<std::string> muted_stream_alert_friend_ids;
  std::optional<std::vector<std::string>> custom_friend_order;

  friend bool operator==(const AccountFriends&, const AccountFriends&) = default;
};

struct Preferences {
  std::uint64_t quality = 1;  // as stored; the model caps it at 3
  std::optional<std::uint32_t> fps;
  std::vector<std::string> own_codes;
  std::vector<Friend> friends;  // belonging to no account
  std::map<std::string, AccountFriends> friend_accounts;
  bool audio_haptics = true;
  std::optional<Language> locale;  // absent or null in the file: the system language

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The quality preset the model uses: the stored one capped at 3.
std::uint64_t effective_quality(const Preferences& preferences);
// The frame rate the model uses: 60 or 120 as stored, 60 for anything else.
std::uint32_t effective_fps(const Preferences& preferences);

// The file's text: two-space pretty JSON, keys in their fixed order, no final line feed. The
// quality and frame rate are written as the model uses them, and an absent locale as "en".
std::string write_preferences(const Preferences& preferences);

// The reading rules of the file; failures carry the JSON reader's text with its position.
Result<Preferences> read_preferences(std::string_view text);

// What the signed-in account keeps in the model between saves.
struct SignedInLists {
  const std::string& account_id;
  const std::vector<Friend>& friends;
  const std::vector<Friend>& people_seen;
  const std::set<std::string>& muted_stream_alert_friend_ids;
};

// Copies the signed-in account's lists into its record, creating the record when missing; its
// custom order is left alone. Muted ids are stored sorted, each once.
void store_signed_in_lists(Preferences& preferences, const SignedInLists& lists);

}  // namespace tandor::tray
