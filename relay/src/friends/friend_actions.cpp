/*
 * Decides and stores one friend action. apply_friend_action checks the target, counts the action
 * against the caller's budget, takes the write turn and saves the caller's profile. Then, up to
 * four times, it reads the pair's record, lets decide choose a Step, has new_request build a fresh
 * record if asked, and writes with the etag it read. decide touches no storage and edits just the
 * record it is given, so after a lost write race it can run again on newly read data.
 */
#include "relay/src/friends/friend_actions.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/json/typed.hpp"
#include "relay/src/friends/friend_query.hpp"

namespace tandor::relay::friends {
namespace {

// Must stay in the order of ChangeAction, since action_name indexes with the enum value and
// parse_friend_action casts the index back: "decline" is at 2, and Decline is 2.
constexpr std::array<std::string_view, 5> kActionNames = {"request", "accept", "decline", "cancel", "remove"};

enum class Step : std::uint8_t { Succeed, NewRequest, Write };

// Rests on Accept to Remove having the numbers of the states they lead to. Request has no such
// match, so decide has to return for it before calling this.
RelationshipState state_after(ChangeAction action) { return static_cast<RelationshipState>(action); }

// What the action does to the pair's record; for Write, `record` holds what to write.
SocialResult<Step> decide(const Identity& caller, const Change& change, std::optional<Relationship>& record) {
  if (!record) {
    if (change.action == ChangeAction::Request) return Step::NewRequest;
    return std::unexpected(SocialError::not_found());
  }
  Relationship& r = *record;
  // A closed record is replaced whole, before any look at roles or revision, so either account may
  // ask again and becomes the new sender.
  if (change.action == ChangeAction::Request && !is_active(r.state)) return Step::NewRequest;
  const bool is_sender = caller.id == r.sender.id, is_recipient = caller.id == r.recipient.id;
  if (!is_sender && !is_recipient) return std::unexpected(SocialError::not_recipient());
  // Asking again while a request is open or the two are friends changes nothing, so the revision
  // the other side holds stays valid.
  if (change.action == ChangeAction::Request) return Step::Succeed;
  if (change.revision != r.revision) return std::unexpected(SocialError::conflict());
  const bool answers = change.action == ChangeAction::Accept || change.action == ChangeAction::Decline;
  if ((answers && !is_recipient) || (change.action == ChangeAction::Cancel && !is_sender)) {
    return std::unexpected(SocialError::not_recipient());
  }
  const RelationshipState target = state_after(change.action);
  // Repeating a finished action succeeds if the client holds the current revision: accepting an
  // accepted pair writes nothing. With an old revision it has already failed as a conflict above.
  if (r.state == target) return Step::Succeed;
  const RelationshipState required =
      change.action == ChangeAction::Remove ? RelationshipState::Accepted : RelationshipState::Pending;
  if (r.state != required) return std::unexpected(SocialError::conflict());
  r.state = target;
  if (is_recipient) r.recipient = caller;
  return Step::Write;
}

// Refuses a new request that would take either account past its limits.
boost::asio::awaitable<SocialResult<void>> check_request_room(SocialStore store, std::string account_id,
                                                              bool pair_has_record) {
  auto listed = co_await query_friendships(std::move(store), std::move(account_id));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Only a pair without a record adds a row. An account with 4095 rows may gain one and reach
  // 4096, the most query_pages accepts; at 4096 it is refused, as one more would make its later
  // table queries fail.
  if (!pair_has_record && listed->size() >= kQueryRowLimit) co_return std::unexpected(SocialError::limit());
  const auto active =
      std::count_if(listed->begin(), listed->end(), [](const Relationship& r) { return is_active(r.state); });
  if (static_cast<std::size_t>(active) > kActiveRelationshipLimit) co_return std::unexpected(SocialError::limit());
  co_return SocialResult<void>{};
}

boost::asio::awaitable<SocialResult<Relationship>> new_request(SocialStore store, Identity caller,
                                                               std::string target_id, bool pair_has_record) {
  auto caller_room = co_await check_request_room(store, caller.id, pair_has_record);
  if (!caller_room) co_return std::unexpected(std::move(caller_room.error()));
  auto target_room = co_await check_request_room(store, target_id, pair_has_record);
  if (!target_room) co_return std::unexpected(std::move(target_room.error()));
  auto recipient = co_await read_profile(store, target_id);
  if (!recipient) co_return std::unexpected(std::move(recipient.error()));
  co_return Relationship{.sender = std::move(caller),
                         .recipient = std::move(*recipient),
                         .revision = new_revision(),
                         .state = RelationshipState::Pending};
}

}  // namespace

std::string_view action_name(ChangeAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

std::expected<ChangeAction, std::string> parse_friend_action(std::string_view name) {
  auto found = std::find(kActionNames.begin(), kActionNames.end(), name);
  if (found == kActionNames.end()) return std::unexpected(json::unknown_variant(name, kActionNames));
  return static_cast<ChangeAction>(found - kActionNames.begin());
}

boost::asio::awaitable<SocialResult<void>> apply_friend_action(SocialStore store, Identity caller, Change change) {
  if (!is_valid_account_id(change.target_id) || change.target_id == caller.id) {
    co_return std::unexpected(SocialError::invalid_request(kChooseAnotherAccount));
  }
  {
    // The block ends this lock before the write turn and the storage calls; without a table,
    // query_friendships locks the same memory again.
    auto memory = co_await store.memory->lock();
    // Counted before anything else is checked, so failing actions spend the budget too.
    if (!count_in_window(memory->action_windows, caller.id, store.clock->monotonic_now(), kActionBudget)) {
      co_return std::unexpected(SocialError::limit());
    }
  }
  // Held across every read and write below: within one relay, actions take turns.
  auto write_turn = co_await store.friend_write_lock->acquire_for(store.write_lock_wait);
  if (!write_turn) co_return std::unexpected(SocialError::limit());

  auto saved = co_await save_profile(store, caller);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const std::string key = pair_row_key(caller.id, change.target_id);

  for (std::uint32_t attempt = 0; attempt < kWriteAttempts; ++attempt) {
    auto read = co_await read_friendship(store, key);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // Both start empty in each attempt, as the write below moves them away. They stay empty when
    // the pair has no row, which is how decide and the write learn of it.
    std::optional<std::string> held_etag;
    std::optional<Relationship> record;
    if (*read) {
      held_etag = std::move((*read)->etag);
      record = std::move((*read)->relationship);
    }

    auto step = decide(caller, change, record);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (*step == Step::Succeed) co_return SocialResult<void>{};
    if (*step == Step::NewRequest) {
      auto fresh = co_await new_request(store, caller, change.target_id, held_etag.has_value());
      if (!fresh) co_return std::unexpected(std::move(fresh.error()));
      record = std::move(*fresh);
    }

    auto written = co_await write_friendship(store, key, std::move(*record), std::move(held_etag));
    if (!written) co_return std::unexpected(std::move(written.error()));
    if (*written == WriteOutcome::Written) co_return SocialResult<void>{};
    // Another writer came first: read again and decide afresh on what it left.
  }
  // Reached when all four attempts lost to another writer; the client gets the same answer as for
  // an outdated revision.
  co_return std::unexpected(SocialError::conflict());
}

}  // namespace tandor::relay::friends
