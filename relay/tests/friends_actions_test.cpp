// Friend actions in memory mode: the transition table, who may answer, revisions, and the limits
// on how fast and how widely an account may act.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/friends/friend_actions.hpp"
#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_store.hpp"

namespace tandor::relay::friends {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// The ids sort one way as text ("10" before "9") and the other way as numbers. The pair still has
// a single key, "10-9", whoever sends: the tests look up Bob's requests to Alice under it too.
const Identity kAlice{.id = "10", .name = "Alice", .avatar_url = "https://cdn.example/a.png"};
const Identity kBob{.id = "9", .name = "Bob", .avatar_url = std::nullopt};
const std::string kKey = "10-9";
// As long as the revisions the store makes for new requests, which the transition table checks are
// 32 characters. It stands for the revision of any seeded record.
const std::string kRevision = "0123456789abcdef0123456789abcdef";

// Runs each action against an in-memory store and then looks into that store directly, since an
// action's answer says only whether it succeeded or how it failed. Setting up through the memory
// rather than through actions also spends none of an account's action budget.
class FriendActionTest : public async::testing::AsyncTest {
 protected:
  FriendActionTest() { reset(); }

  // Swaps in new memory and a new lock, so records, profiles and action counts from one table row
  // cannot affect the next. The clock is left as it is: time moved forward by a test stays moved.
  void reset() {
    store_.memory = std::make_shared<SharedSocialMemory>();
    store_.friend_write_lock = std::make_shared<async::Semaphore>(1);
    store_.clock = &clock_;
    // Short, because one test holds the lock for the whole wait and gets its refusal only when the
    // wait runs out.
    store_.write_lock_wait = 50ms;
  }

  // Runs `edit` under the memory's lock, which is held until the coroutine ends. `edit` must
  // therefore not call `publish`, `seed` or `stored`, which take the same lock.
  template <class Edit>
  void edit_memory(Edit edit) {
    // The captures live in the lambda object, not in the coroutine, so the lambda must outlive it.
    // It does, because `run` finishes the coroutine within this one expression.
    run([&]() -> awaitable<void> {
      auto memory = co_await store_.memory->lock();
      edit(*memory);
    }());
  }

  // Makes an account known without any action of its own. A request to an id that has no profile
  // is answered with not_found, so a test that expects a request to succeed publishes the target
  // first.
  void publish(const Identity& identity) {
    edit_memory([&](SocialMemory& memory) { memory.profiles[identity.id] = identity; });
  }

  // Alice's request to Bob in `state`, stored at version 1.
  void seed(RelationshipState state) {
    // Alice is the sender in every state, which decides who may answer. Starting at version 1 lets
    // a test tell a write (version 2) from an action that left the record alone (still 1).
    edit_memory([&](SocialMemory& memory) {
      memory.relationships[kKey] = StoredRelationship{
          .relationship = {.sender = kAlice, .recipient = kBob, .revision = kRevision, .state = state}, .version = 1};
    });
  }

  // Returns a copy, so the result can be examined after the lock is gone, and still shows the old
  // record if a later action changes it. Empty if the pair has no record.
  std::optional<StoredRelationship> stored(const std::string& key = kKey) {
    std::optional<StoredRelationship> found;
    edit_memory([&](SocialMemory& memory) {
      auto it = memory.relationships.find(key);
      if (it != memory.relationships.end()) found = it->second;
    });
    return found;
  }

  // The default revision suits seeded records only. A record made by a request has a fresh
  // revision, which must be read with `stored` and passed in before the other side can answer.
  SocialResult<void> act(const Identity& caller, ChangeAction action, std::string target,
                         std::optional<std::string> revision = kRevision) {
    const Change change{.action = action, .target_id = std::move(target), .revision = std::move(revision)};
    return run(apply_friend_action(store_, caller, change));
  }

  // Moves only when a test advances it, so a rate window can be checked to the millisecond however
  // long the test really takes.
  ManualClock clock_;
  SocialStore store_;
};

TEST_F(FriendActionTest, TransitionTable) {
  using S = RelationshipState;
  using A = ChangeAction;
  // NewPending is a request that starts over with the caller as sender, and Moved is the same
  // request in another state. Unchanged succeeds without a write; NotFound and Conflict fail
  // without one.
  enum class Outcome { NewPending, Unchanged, Moved, NotFound, Conflict };
  struct Case {
    std::optional<S> current;  // none: the pair has no record
    A action;
    Outcome outcome;
  };
  // Each action is taken by an account that may take it: Bob (the recipient) requests, accepts and
  // declines; Alice (the sender) cancels and removes. Every answer quotes the record's revision.
  const std::vector<Case> cases = {
      {std::nullopt, A::Request, Outcome::NewPending}, {std::nullopt, A::Accept, Outcome::NotFound},
      {std::nullopt, A::Decline, Outcome::NotFound},   {std::nullopt, A::Cancel, Outcome::NotFound},
      {std::nullopt, A::Remove, Outcome::NotFound},

      {S::Pending, A::Request, Outcome::Unchanged},    {S::Pending, A::Accept, Outcome::Moved},
      {S::Pending, A::Decline, Outcome::Moved},        {S::Pending, A::Cancel, Outcome::Moved},
      {S::Pending, A::Remove, Outcome::Conflict},

      {S::Accepted, A::Request, Outcome::Unchanged},   {S::Accepted, A::Accept, Outcome::Unchanged},
      {S::Accepted, A::Decline, Outcome::Conflict},    {S::Accepted, A::Cancel, Outcome::Conflict},
      {S::Accepted, A::Remove, Outcome::Moved},

      {S::Declined, A::Request, Outcome::NewPending},  {S::Declined, A::Accept, Outcome::Conflict},
      {S::Declined, A::Decline, Outcome::Unchanged},   {S::Declined, A::Cancel, Outcome::Conflict},
      {S::Declined, A::Remove, Outcome::Conflict},

      {S::Cancelled, A::Request, Outcome::NewPending}, {S::Cancelled, A::Accept, Outcome::Conflict},
      {S::Cancelled, A::Decline, Outcome::Conflict},   {S::Cancelled, A::Cancel, Outcome::Unchanged},
      {S::Cancelled, A::Remove, Outcome::Conflict},

      {S::Removed, A::Request, Outcome::NewPending},   {S::Removed, A::Accept, Outcome::Conflict},
      {S::Removed, A::Decline, Outcome::Conflict},     {S::Removed, A::Cancel, Outcome::Conflict},
      {S::Removed, A::Remove, Outcome::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current ? state_name(*c.current) : "no record") + " + " +
                 std::string(action_name(c.action)));
    reset();
    publish(kAlice);
    publish(kBob);
    if (c.current) seed(*c.current);
    // A request comes from Bob although the seeded record was sent by Alice. So Pending + Request
    // is a crossing request, which leaves hers pending rather than accepting it, and a reopened
    // record must change direction.
    const bool by_recipient = c.action == A::Request || c.action == A::Accept || c.action == A::Decline;
    const Identity& caller = by_recipient ? kBob : kAlice;
    const Identity& other = by_recipient ? kAlice : kBob;
    const auto result = act(caller, c.action, other.id);
    const auto after = stored();

    switch (c.outcome) {
      case Outcome::NewPending:
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->relationship.state, S::Pending);
        // For a reopened record this means the parties have swapped: Alice sent the seeded one,
        // and Bob is the sender now.
        EXPECT_EQ(after->relationship.sender, caller);
        EXPECT_EQ(after->relationship.recipient, other);
        EXPECT_EQ(after->relationship.revision.size(), 32u);
        EXPECT_NE(after->relationship.revision, kRevision);
        // Reopening overwrites the pair's record, so its version goes from 1 to 2; a first request
        // creates the record at 1.
        EXPECT_EQ(after->version, c.current ? 2u : 1u);
        break;
      case Outcome::Moved:
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(after);
        // The cast works only while both enums give matching values to Accept and Accepted,
        // Decline and Declined, Cancel and Cancelled, Remove and Removed. Reordering one of them
        // alone breaks this check.
        EXPECT_EQ(after->relationship.state, static_cast<S>(c.action));
        EXPECT_EQ(after->relationship.sender, kAlice);
        EXPECT_EQ(after->relationship.revision, kRevision);
        EXPECT_EQ(after->version, 2u);
        break;
      case Outcome::Unchanged:
      case Outcome::NotFound:
      case Outcome::Conflict:
        if (c.outcome == Outcome::Unchanged) {
          EXPECT_TRUE(result.has_value());
        } else {
          const SocialError expected =
              c.outcome == Outcome::NotFound ? SocialError::not_found() : SocialError::conflict();
          EXPECT_EQ(result, std::unexpected(expected));
        }
        if (c.current) {
          ASSERT_TRUE(after);
          EXPECT_EQ(after->relationship.state, *c.current);
          EXPECT_EQ(after->relationship.revision, kRevision);
          EXPECT_EQ(after->version, 1u);  // nothing written
        } else {
          // An answer to a request that does not exist must not create a record on its way to
          // failing.
          EXPECT_FALSE(after);
        }
        break;
    }
  }
}

TEST_F(FriendActionTest, OnlyTheRightPartyMayAnswerAndOnlyWithTheCurrentRevision) {
  struct Case {
    const char* name;
    Identity caller;
    ChangeAction action;
    std::optional<std::string> revision;
    SocialError error;
  };
  // The first three rows quote the right revision, so only the caller's role can cause the
  // refusal; the last three have the right caller, so only the revision can. The recipient who
  // tries to cancel also gets not_recipient: the error covers the wrong party on either side.
  const Case cases[] = {
      {"the sender accepts", kAlice, ChangeAction::Accept, kRevision, SocialError::not_recipient()},
      {"the sender declines", kAlice, ChangeAction::Decline, kRevision, SocialError::not_recipient()},
      {"the recipient cancels", kBob, ChangeAction::Cancel, kRevision, SocialError::not_recipient()},
      {"accept without a revision", kBob, ChangeAction::Accept, std::nullopt, SocialError::conflict()},
      {"decline with another revision", kBob, ChangeAction::Decline, "ffffffffffffffffffffffffffffffff",
       SocialError::conflict()},
      {"cancel without a revision", kAlice, ChangeAction::Cancel, std::nullopt, SocialError::conflict()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed(RelationshipState::Pending);
    const Identity& other = c.caller.id == kAlice.id ? kBob : kAlice;
    EXPECT_EQ(act(c.caller, c.action, other.id, c.revision), std::unexpected(c.error));
    EXPECT_EQ(stored()->version, 1u);
  }
  // Without a record there is nothing to answer, whatever the revision.
  reset();
  EXPECT_EQ(act(kBob, ChangeAction::Accept, kAlice.id, std::nullopt), std::unexpected(SocialError::not_found()));
}

TEST_F(FriendActionTest, ARequestAfterADeclineStartsOverWithAFreshRevision) {
  publish(kAlice);
  publish(kBob);
  ASSERT_TRUE(act(kAlice, ChangeAction::Request, kBob.id).has_value());
  const std::string first = stored()->relationship.revision;
  ASSERT_TRUE(act(kBob, ChangeAction::Decline, kAlice.id, first).has_value());

  // This quotes the default revision, which is not the stored one, and still succeeds: a request
  // is not checked against the revision of the record it reopens.
  ASSERT_TRUE(act(kBob, ChangeAction::Request, kAlice.id).has_value());
  const auto reopened = stored()->relationship;
  EXPECT_EQ(reopened.sender, kBob);
  EXPECT_EQ(reopened.state, RelationshipState::Pending);
  EXPECT_NE(reopened.revision, first);
  // Alice is now the recipient and may accept, so the old revision is the only reason for this
  // conflict. It keeps an answer meant for the declined request from settling the new one.
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id, first), std::unexpected(SocialError::conflict()));
  EXPECT_TRUE(act(kAlice, ChangeAction::Accept, kBob.id, reopened.revision).has_value());
}

TEST_F(FriendActionTest, AcceptingRefreshesTheRecipientButNotTheSender) {
  publish(kAlice);
  publish(kBob);
  ASSERT_TRUE(act(kAlice, ChangeAction::Request, kBob.id).has_value());
  const std::string revision = stored()->relationship.revision;
  Identity renamed_alice = kAlice, renamed_bob = kBob;
  renamed_alice.name = "Alicia";
  renamed_bob.name = "Robert";
  renamed_bob.avatar_url = "https://cdn.example/b.png";
  // Alice's new name reaches her profile, not the request she already sent.
  EXPECT_EQ(act(renamed_alice, ChangeAction::Cancel, kBob.id, "stale"), std::unexpected(SocialError::conflict()));
  ASSERT_TRUE(act(renamed_bob, ChangeAction::Accept, kAlice.id, revision).has_value());
  const auto accepted = stored()->relationship;
  EXPECT_EQ(accepted.recipient, renamed_bob);
  EXPECT_EQ(accepted.sender, kAlice);
  // The cancel was refused, yet the caller's profile was updated: the profile is saved even when
  // the action itself then fails.
  EXPECT_EQ(run(read_profile(store_, kAlice.id)), renamed_alice);
}

TEST_F(FriendActionTest, RefusedTargetsAreNotCountedOrStored) {
  // In turn: the caller's own id, zero, a leading zero, not a number, and empty.
  for (const std::string& target : {kAlice.id, std::string("0"), std::string("010"), std::string("x"), std::string()}) {
    EXPECT_EQ(act(kAlice, ChangeAction::Request, target),
              std::unexpected(SocialError::invalid_request("choose another Tandor account")))
        << target;
  }
  Identity unusable = kAlice;
  unusable.id = "+10";
  EXPECT_EQ(act(unusable, ChangeAction::Request, kBob.id),
            std::unexpected(SocialError::invalid_request("invalid account id")));
  // The counts show the order of the checks. Five bad targets left no window, so the target is
  // checked before the action is counted; "+10" left a window but no profile, so the caller's id
  // is checked after counting and before the profile is saved.
  edit_memory([&](SocialMemory& memory) {
    EXPECT_EQ(memory.action_windows.size(), 1u);  // the last one only: it got past the target check
    EXPECT_TRUE(memory.profiles.empty());
  });
  // A target that never used the friends API cannot be asked.
  EXPECT_EQ(act(kAlice, ChangeAction::Request, kBob.id), std::unexpected(SocialError::not_found()));
  EXPECT_FALSE(stored());
}

TEST_F(FriendActionTest, ThirtyActionsPerAccountInAFixedSixtySecondWindow) {
  // Failing actions use up the window as well.
  for (int i = 0; i < 30; ++i) {
    // There is no record to accept, so not_found means the action was let through the rate limit
    // and failed later.
    ASSERT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::not_found())) << i;
  }
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::limit()));
  EXPECT_EQ(act(kBob, ChangeAction::Accept, kAlice.id), std::unexpected(SocialError::not_found()));  // its own window
  // The window runs from its first action, and refused attempts do not extend it: at 59.999 s
  // Alice is still refused, and at 60 s she starts a new one.
  clock_.advance(60s - 1ms);
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::limit()));
  clock_.advance(1ms);
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::not_found()));
}

TEST_F(FriendActionTest, WindowsForAtMost4096Accounts) {
  edit_memory([&](SocialMemory& memory) {
    // Fills the table with ids from "1000" up, so neither Alice ("10") nor Bob ("9") has a window
    // yet.
    for (std::size_t i = 0; i < kWindowCapacity; ++i) {
      memory.action_windows[std::to_string(1000 + i)] = RateWindow{.start = clock_.monotonic_now(), .count = 1};
    }
  });
  // Alice has done nothing so far: she is refused because there is no place for a new window.
  // Account "1000" below already has one and is let through.
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::limit()));
  const Identity tracked{.id = "1000", .name = "T"};
  EXPECT_EQ(act(tracked, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::not_found()));
  clock_.advance(60s);  // every window has run out and is purged
  EXPECT_EQ(act(kAlice, ChangeAction::Accept, kBob.id), std::unexpected(SocialError::not_found()));
}

TEST_F(FriendActionTest, AnActionThatCannotGetTheWriteLockInTimeIsRefused) {
  publish(kBob);
  // Takes the semaphore's only permit, as another action in the middle of its write would.
  auto held = store_.friend_write_lock->try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(act(kAlice, ChangeAction::Request, kBob.id), std::unexpected(SocialError::limit()));
  held->release();
  // The same request now succeeds, so the held lock was the only cause of the refusal.
  EXPECT_TRUE(act(kAlice, ChangeAction::Request, kBob.id).has_value());
}

TEST_F(FriendActionTest, ANewRequestNeedsRoomOnBothSides) {
  // `count` relationships of `account` with other accounts, in `state`.
  auto fill = [&](const Identity& account, std::size_t count, RelationshipState state) {
    // Writes the records directly, past the limits under test and the 30-action budget. The other
    // ids start at 100000, so none of them is Alice or Bob, and the pair's own key stays free.
    edit_memory([&](SocialMemory& memory) {
      for (std::size_t i = 0; i < count; ++i) {
        const Identity other{.id = std::to_string(100000 + i), .name = "o"};
        memory.relationships[pair_row_key(account.id, other.id)] = StoredRelationship{
            .relationship = {.sender = account, .recipient = other, .revision = "r", .state = state}, .version = 1};
      }
    });
  };
  struct Case {
    const char* name;
    const Identity* full;
    std::size_t count;
    RelationshipState state;
    bool admitted;
  };
  // Two limits apply to each side: 256 active relationships, pending or accepted, and 4096 records
  // in any state. With 255 active the new request becomes the 256th and fits; with 256 it would be
  // the 257th. The 4095 removed records pass because they count towards the history only.
  const Case cases[] = {
      {"the caller with 255 active", &kAlice, 255, RelationshipState::Accepted, true},
      {"the caller with 256 active", &kAlice, 256, RelationshipState::Pending, false},
      {"the target with 255 active", &kBob, 255, RelationshipState::Pending, true},
      {"the target with 256 active", &kBob, 256, RelationshipState::Accepted, false},
      {"the target with 4095 in its history", &kBob, 4095, RelationshipState::Removed, true},
      {"the caller with 4096 in its history", &kAlice, 4096, RelationshipState::Declined, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    publish(kBob);
    fill(*c.full, c.count, c.state);
    const auto result = act(kAlice, ChangeAction::Request, kBob.id);
    if (c.admitted) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result, std::unexpected(SocialError::limit()));
      // The filled records have other keys, so this looks only for a record between Alice and Bob.
      EXPECT_FALSE(stored());
    }
  }
  // Reopening a declined record is not refused for the size of a history it is already part of.
  reset();
  publish(kAlice);
  // With the seeded record Bob's history holds 4095 + 1 = 4096, the size at which a request to a
  // new account is refused. Reopening replaces a record and the history does not grow.
  fill(kBob, 4095, RelationshipState::Declined);
  seed(RelationshipState::Declined);
  EXPECT_TRUE(act(kBob, ChangeAction::Request, kAlice.id).has_value());
  EXPECT_EQ(stored()->relationship.state, RelationshipState::Pending);
}

}  // namespace
}  // namespace tandor::relay::friends
