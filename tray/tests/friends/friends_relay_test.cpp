// Friends and presence against the real `tandor serve` on loopback, its accounts kept in a
// storage emulator and Discord faked: the friend sync's scenarios, and the presence long-poll's
// query, reuse of its connection, stop and sign-out.

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/azurite.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tray/src/friends/friend_sync.hpp"
#include "tray/src/friends/queue_friend_action.hpp"
#include "tray/src/presence/presence_state.hpp"
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// The same name is used to create the table and to configure the relay, and the two must agree.
constexpr const char* kTable = "tandorfriends";

// The JSON is joined without escaping, so ids and names must not contain quotes or backslashes.
std::string user(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","username":")" + name + R"(","global_name":")" + name +
         R"(","avatar":null,"discriminator":"0"})";
}

// Brings up what the tests talk to, in the order it is needed: the storage emulator, its table,
// then the relay that is pointed at both the emulator and the fake Discord. If the emulator fails
// to start, the constructor returns early and relay_ stays null, which ready() reports.
class RelayWorld {
 public:
  RelayWorld() {
    auto started = testing::Azurite::start();
    if (!started) {
      ADD_FAILURE() << started.error().full();
      return;
    }
    azurite_ = std::move(*started);
    if (!azurite_->create_table(kTable)) ADD_FAILURE() << "no table";
    // The environment is built in a callback because the sign-in settings need the port, which is
    // known only once RelayProcess passes it in.
    relay_ = std::make_unique<testing::RelayProcess>([this](std::uint16_t port) {
      auto environment = testing::relay_sign_in_environment(discord_, port);
      environment["TANDOR_TABLE_ACCOUNT"] = std::string(testing::kAzuriteAccount);
      environment["TANDOR_TABLE_KEY"] = std::string(testing::kAzuriteKey);
      environment["TANDOR_TABLE_NAME"] = kTable;
      environment["TANDOR_TABLE_ENDPOINT"] = azurite_->table_endpoint();
      return environment;
    });
  }

  // The null check comes first because relay_ is empty after a failed start. Port 0 means that the
  // relay process itself did not start.
  bool ready() const { return relay_ && relay_->port() != 0; }
  std::string relay_url() const { return "ws://127.0.0.1:" + std::to_string(relay_->port()) + "/ws"; }

  // Requires ready(), as it dereferences relay_. A failed sign-in is recorded and still gives a
  // session, but with an empty token, so the test runs on to its later checks.
  Session sign_in(const std::string& id, const std::string& name) {
    auto token = testing::browser_sign_in(relay_->base(), discord_, user(id, name));
    EXPECT_TRUE(token) << token.error();
    return Session{token.value_or(""), id, name, std::nullopt};
  }

 private:
  // Members are destroyed in reverse order, so the relay stops before the fake Discord and the
  // emulator it uses. Keep relay_ last.
  std::unique_ptr<testing::Azurite> azurite_;
  testing::FakeDiscord discord_{"tray-friends-client", "tray-friends-secret"};
  std::unique_ptr<testing::RelayProcess> relay_;
};

// One account's client: its friends record and what the shell would hold around it.
class Client {
 public:
  // The world is held by reference and must outlive the client. State, preferences and clock
  // belong to each client, so two clients with the same session behave like two separate runs of
  // the program.
  Client(RelayWorld& world, Session session) : world_(world), session_(std::move(session)) {}

  // Built afresh for every tick from the current members. The relay address is empty until sync()
  // has filled it in.
  SyncContext context() { return SyncContext{session_, false, relay_url_, preferences_, Language::English, clock_}; }

  // One tick that starts a run, the wait for it, and the tick that applies it.
  SyncEffects sync() {
    relay_url_ = world_.relay_url();
    // Moving the manual clock by a full interval makes a refresh due on the next tick, without
    // waiting in real time.
    clock_.advance(kFriendsSyncInterval);
    EXPECT_EQ(sync_friends(state_, context()), SyncEffects{}) << "starting a run has no effects";
    // Returning empty effects here avoids dereferencing a missing worker in the loop below.
    if (!state_.worker) {
      ADD_FAILURE() << "no run started";
      return {};
    }
    for (int i = 0; i < 2000 && !state_.worker->finished(); ++i) std::this_thread::sleep_for(5ms);
    return sync_friends(state_, context());
  }

  // Only stores the change in the client's state. It reaches the relay with the next sync().
  QueueEffects queue(FriendActionKind kind, const std::string& target, std::optional<std::string> revision) {
    return queue_friend_action(state_, session_, Language::English, kind, target, std::move(revision));
  }

  // Looks in the lists from the last refresh, so a sync() must have brought the request in first.
  // An empty string means that there is no request from that id.
  std::string incoming_revision(const std::string& id) const {
    for (const Contact& c : state_.friend_lists.incoming) {
      if (c.id == id) return c.revision;
    }
    return "";
  }

  RelayWorld& world_;
  std::optional<Session> session_;
  FriendsState state_;
  Preferences preferences_;
  ManualClock clock_;
  std::string relay_url_;
};

// All tests of the suite share one relay and its stored accounts. They stay apart by using their
// own id ranges, beginning 81, 82, 83 and 84, and a new test needs ids of its own too.
class FriendsRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new RelayWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so sign_in() and relay_url() are not
  // called on a relay that is missing.
  void SetUp() override { ASSERT_TRUE(world_->ready()) << "the relay did not start"; }

  static RelayWorld* world_;
};
RelayWorld* FriendsRelay::world_ = nullptr;

TEST_F(FriendsRelay, TheFirstAnswerIsSilentAndLaterChangesCue) {
  const Session ana_session = world_->sign_in("81000000000000001", "Ana");
  // The relay takes requests only for accounts that have listed their friends once: an earlier
  // run of Ana's client did.
  Client(*world_, ana_session).sync();
  // This client has Ana's session but empty state, so its first lists count as first even though
  // the relay already knows the account.
  Client ana(*world_, ana_session);
  Client bo(*world_, world_->sign_in("81000000000000002", "Bo"));
  Client cy(*world_, world_->sign_in("81000000000000003", "Cy"));
  ASSERT_EQ(bo.sync().save_preferences, true);
  ASSERT_TRUE(cy.sync().restart_presence);

  // Bo asks Ana before her client has heard anything.
  EXPECT_EQ(bo.queue(FriendActionKind::Request, ana.session_->id, std::nullopt), QueueEffects{});
  bo.state_.people_seen = {{ana.session_->id, "Ana", std::nullopt}};
  // This run sends the queued request and does not fetch lists, so its effects describe only the
  // change that was sent.
  SyncEffects sent = bo.sync();
  ASSERT_TRUE(sent.notice);
  EXPECT_EQ(*sent.notice, (FriendsNotice{NoticeKind::Info, "Friend request sent. They can accept it in Requests."}))
      << sent.notice->text;
  EXPECT_TRUE(sent.save_preferences);
  EXPECT_TRUE(bo.state_.people_seen.empty()) << "the suggestion goes once the request is sent";

  // Bo's request is already waiting in these lists. With nothing earlier to compare against, it
  // must be taken in silently rather than announced as new.
  SyncEffects first = ana.sync();
  EXPECT_TRUE(first.save_preferences);
  EXPECT_TRUE(first.restart_presence);
  EXPECT_FALSE(first.cue) << "the first lists raise no cue";
  EXPECT_FALSE(first.notice);
  ASSERT_EQ(ana.state_.friend_lists.incoming.size(), 1u);

  // Nothing changed: no save, no restart.
  SyncEffects quiet = ana.sync();
  EXPECT_EQ(quiet, SyncEffects{});
  ASSERT_TRUE(ana.state_.shared_blocking_client->client);
  EXPECT_EQ(ana.state_.shared_blocking_client->client->connections_made(), 1u) << "both runs used one connection";

  // Ana accepts; the next refresh brings Bo as a new friend.
  const std::string revision = ana.incoming_revision(bo.session_->id);
  // Accepting needs the revision that came with the request, since the relay refuses an outdated
  // one, as the end of this test shows.
  ASSERT_FALSE(revision.empty());
  EXPECT_EQ(ana.queue(FriendActionKind::Accept, bo.session_->id, revision), QueueEffects{});
  // There is room for one change at a time. The second is turned away instead of replacing the
  // accept, which the next sync still sends.
  EXPECT_EQ(ana.queue(FriendActionKind::Remove, bo.session_->id, std::nullopt).notice->text,
            "A friend change is being saved. Please wait.");
  SyncEffects accepted = ana.sync();
  EXPECT_EQ(accepted.notice->text, "Friend request accepted. You are now on each other's friend lists.");
  // The answer to a change brings no lists, so the next refresh is made due immediately. Bo shows
  // up as a friend, with cue 7, only in that second run.
  EXPECT_EQ(ana.state_.next_friends_sync, ana.clock_.monotonic_now()) << "a refresh follows at once";
  SyncEffects refreshed = ana.sync();
  EXPECT_EQ(refreshed.cue, 7);
  EXPECT_TRUE(refreshed.save_preferences);
  EXPECT_TRUE(refreshed.restart_presence);
  ASSERT_EQ(ana.state_.friends.size(), 1u);
  EXPECT_EQ(ana.state_.friends[0], (Friend{bo.session_->id, "Bo", std::nullopt}));

  // Cy asks Ana while Bo is already there: the new-request cue and notice, not cue 7.
  EXPECT_EQ(cy.queue(FriendActionKind::Request, ana.session_->id, std::nullopt), QueueEffects{});
  cy.sync();
  SyncEffects asked = ana.sync();
  EXPECT_EQ(asked.cue, 6);
  EXPECT_EQ(asked.notice->text, "New friend request. Open Requests on Home to respond.");

  // A stale revision is refused by the relay: the error notice names the status.
  EXPECT_EQ(ana.queue(FriendActionKind::Decline, cy.session_->id, std::string("stale")), QueueEffects{});
  SyncEffects refused = ana.sync();
  ASSERT_TRUE(refused.notice);
  EXPECT_EQ(refused.notice->kind, NoticeKind::Error);
  // Only the first digit of the status is checked, so any 4xx refusal passes.
  EXPECT_TRUE(refused.notice->text.starts_with("Friend change failed: 4")) << refused.notice->text;
}

TEST_F(FriendsRelay, ACustomOrderIsKeptAcrossRefreshes) {
  Client dee(*world_, world_->sign_in("82000000000000001", "Dee"));
  Client e1(*world_, world_->sign_in("82000000000000002", "E1"));
  Client e2(*world_, world_->sign_in("82000000000000003", "E2"));
  dee.sync();
  // Each account lists once so that the relay knows it, then queues its request, and the second
  // sync sends it.
  for (Client* other : {&e1, &e2}) {
    other->sync();
    other->queue(FriendActionKind::Request, dee.session_->id, std::nullopt);
    other->sync();
  }
  dee.sync();
  // Every accept takes two runs: the first sends it, the second fetches the lists that contain the
  // new friend.
  for (const std::string& id : {e1.session_->id, e2.session_->id}) {
    dee.queue(FriendActionKind::Accept, id, dee.incoming_revision(id));
    dee.sync();
    dee.sync();
  }
  ASSERT_EQ(dee.state_.friends.size(), 2u);
  // Taking whichever friend is second makes the move to the front a visible change, whatever order
  // the friends arrived in.
  const std::string last = dee.state_.friends[1].id;
  dee.preferences_.friend_accounts[dee.session_->id].custom_friend_order =
      std::vector<std::string>{"gone", last, last};
  SyncEffects sorted = dee.sync();
  EXPECT_TRUE(sorted.save_preferences) << "the cleaned order is saved";
  EXPECT_EQ(dee.state_.friends[0].id, last);
  const auto order = dee.preferences_.friend_accounts[dee.session_->id].custom_friend_order;
  ASSERT_TRUE(order);
  // The saved order of gone, last, last shrinks to a single last, and the friend it did not
  // mention is added behind it, which makes two.
  EXPECT_EQ(order->size(), 2u);
  EXPECT_EQ(order->front(), last);
}

TEST_F(FriendsRelay, AnUnknownSessionSignsOut) {
  // This session never went through sign_in(), so the relay does not know its token and the run
  // ends in a sign-out with a message to show afterwards.
  Client ghost(*world_, Session{"not-a-session-token", "83000000000000001", "Ghost", std::nullopt});
  SyncEffects effects = ghost.sync();
  EXPECT_TRUE(effects.sign_out);
  EXPECT_EQ(effects.after_sign_out->text, "Your session expired. Sign in with Discord to reconnect.");

  auto slot = std::make_shared<StoppableHttpSlot>();
  auto worker = presence::start_presence_worker(presence::PresencePollRequest{
      *presence::presence_url(world_->relay_url()), "not-a-session-token", {"1"}, std::nullopt, slot});
  // The result is read only after the thread has ended, so an empty take would mean that the
  // worker produced nothing. The presence poll must report the same expired session as the friend
  // sync.
  worker.thread->join();
  auto outcome = worker.results.try_take();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<presence::PresenceError>(*outcome));
  EXPECT_TRUE(std::holds_alternative<presence::SessionExpired>(std::get<presence::PresenceError>(*outcome)));
}

TEST_F(FriendsRelay, PresencePollsShareOneConnectionAndAHeldPollStopsAtOnce) {
  const Session fay = world_->sign_in("84000000000000001", "Fay");
  const std::string url = *presence::presence_url(world_->relay_url());
  presence::PresenceState state;
  // Runs one poll to its end. Each worker is new, but all are given state.http, and that shared
  // slot is what lets the connection outlive a single poll.
  auto poll = [&](std::optional<std::string> since) {
    auto worker = presence::start_presence_worker(
        presence::PresencePollRequest{url, fay.token, {"84000000000000002", "84000000000000003"}, since, state.http});
    worker.thread->join();
    return worker.results.try_take();
  };
  auto first = poll(std::nullopt);
  ASSERT_TRUE(first && std::holds_alternative<presence::Snapshot>(*first));
  const auto& snapshot = std::get<presence::Snapshot>(*first);
  ASSERT_TRUE(snapshot.revision);
  // Neither id signs in here, yet the snapshot has an entry for both. If the encoded comma were
  // not decoded, the two would arrive as one id.
  EXPECT_EQ(snapshot.friends.size(), 2u) << "the relay read both ids of \"ids=a%2Cb\"";
  ASSERT_TRUE(poll(std::string()) && state.http->http);
  EXPECT_EQ(state.http->http->connections_made(), 1u) << "the second poll reused the first connection";

  // With the current revision the relay holds the poll; a stop ends it at once.
  state.worker = presence::start_presence_worker(
      presence::PresencePollRequest{url, fay.token, {"84000000000000002", "84000000000000003"}, snapshot.revision, state.http});
  // A poll that the relay answered straight away would be finished after this pause, so a worker
  // still running shows that it is being held.
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(state.worker->finished()) << "the relay holds the poll";
  const auto stopped_at = std::chrono::steady_clock::now();
  request_worker_stop(*state.worker);
  while (!state.worker->finished()) std::this_thread::sleep_for(1ms);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_LT(took, 100ms);
  // A stopped worker leaves no result behind, not even an error, so whoever stops one must expect
  // an empty take.
  EXPECT_FALSE(state.worker->results.try_take());
}

}  // namespace
}  // namespace tandor::tray
