/*
 * Exercises the relay's room logic without sockets: share codes, membership, delivery, deadlines,
 * rate limiting, rosters and profile sharing. A test peer keeps the receiving ends of a
 * PeerHandle, so a test can read from the outbox what a client would have been sent. Joining,
 * relaying, leaving and closing work on a Rooms table through a RoomGuard, and the version counter
 * bound to it shows which calls count as changes. Time is passed in as values, and random words
 * are scripted where a result must be known. Coroutines count roster publications on an io_context
 * that moves on when a test polls it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include <chrono>
#include <cstdint>
#include <deque>
#include <regex>
#include <string>

#include "relay/src/rooms/peer_loop.hpp"
#include "relay/src/profile/display_name.hpp"
#include "relay/src/profile/profile_sharing.hpp"
#include "relay/src/rooms/room_membership.hpp"
#include "relay/src/rooms/room_table.hpp"
#include "relay/src/roster/fan_out.hpp"
#include "relay/src/rooms/socket_deadlines.hpp"

namespace tandor::relay {
namespace {

namespace msg = signal::message;

// Copies of the returned function share one queue through the shared_ptr, so a word is dealt once
// even if the code under test copies its source. The script must hold at least as many words as
// that code draws, because front() needs a non-empty deque.
auth::WordSource scripted(std::deque<std::uint64_t> words) {
  auto shared = std::make_shared<std::deque<std::uint64_t>>(std::move(words));
  return [shared] {
    std::uint64_t word = shared->front();
    shared->pop_front();
    return word;
  };
}

// Trims the ends and uppercases, but neither checks the form nor repairs it, so a result may still
// be no valid code.
TEST(ShareCode, NormalizesOnlyWhiteSpaceAndCase) {
  struct Case {
    std::string typed, expected;
  };
  const Case cases[] = {
      {"  abc-def ", "ABC-DEF"},
      {"\t\nAbC-dEf\r", "ABC-DEF"},
      {"\u00a0abc-def\u3000", "ABC-DEF"},  // Unicode spaces count as well
      {"abcdef", "ABCDEF"},                // the hyphen is never restored
      {"ab c-def", "AB C-DEF"},            // inner blanks stay
      {"äbc-def", "äBC-DEF"},              // only a-z change
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_share_code(c.typed), c.expected) << c.typed;
}

TEST(Identifiers, AreZeroPaddedLowercaseHex) {
  EXPECT_EQ(draw_peer_id(scripted({0x1a})), "0000001a");
  // A peer id is the low 32 bits of one word, so the upper ffffffff is discarded.
  EXPECT_EQ(draw_peer_id(scripted({0xffffffffABCDEF12ull})), "abcdef12");
  // Two words make the 32 digits, first word first: 0 fills the upper sixteen and 0xbeef, padded,
  // the lower sixteen.
  EXPECT_EQ(draw_diagnostic_session(scripted({0, 0xbeef})), "0000000000000000000000000000beef");
  EXPECT_EQ(draw_diagnostic_session(auth::random_word).size(), 32u);
}

// One connection's ends as the relay sees them, with the receiving sides kept for the test.
struct TestPeer {
  // The sending ends go into the handle, which the relay code works with, while the receiving ends
  // stay in the peer. The limits bound the outbox by count and by bytes; the tests on full queues
  // pass smaller ones.
  explicit TestPeer(OutboxLimits limits = outgoing_limits(1024 * 1024)) {
    auto flag = async::make_watch(false);
    auto events = async::make_mailbox<ConnectionEvent>();
    handle = PeerHandle{.outgoing = std::make_shared<Outbox>(limits),
                        .close_flag = std::make_shared<async::WatchSender<bool>>(std::move(flag.sender)),
                        .events = std::move(events.sender)};
    closed = flag.receiver;
    // The local variable hides the member of the same name, hence this->.
    this->events = std::move(events.receiver);
  }

  // The queued messages, in order, taken and written as the connection's writer would.
  std::vector<std::string> sent() {
    // Room for a whole queue, so a single take() empties it.
    std::array<OutgoingFrame, kOutgoingQueueCapacity> frames;
    bool nudged = false;
    const std::size_t taken = handle.outgoing->take(frames, nudged);
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < taken; ++i) {
      texts.emplace_back(frames[i].text());
      bytes += texts.back().size();
    }
    // Reporting the batch as written is what gives its count and bytes back to the outbox. Without
    // it, a later offer in the same test would still meet the old load.
    handle.outgoing->written(taken, bytes);
    return texts;
  }
  // Takes one event off the mailbox, so asking twice does not see the same request again. An empty
  // mailbox counts as no.
  bool told_to_close() {
    auto event = events.try_recv();
    return event && event->item && std::holds_alternative<CloseRequested>(*event->item);
  }

  PeerHandle handle;
  async::WatchReceiver<bool> closed;
  EventReceiver events;
};

// The caller gets only a handle, so the TestPeer with the receiving ends must live somewhere else;
// the static list holds it until the program ends.
PeerHandle new_handle() {
  static std::vector<std::unique_ptr<TestPeer>> kept;  // keep queues open
  kept.push_back(std::make_unique<TestPeer>());
  return kept.back()->handle;
}

TEST(Rooms, OpenRoomStoresTheHostUnderAFreshCode) {
  Rooms rooms;
  const std::regex form("[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{3}-[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{3}");
  auth::Identity host{.id = "42", .name = "Ann", .avatar_url = std::nullopt};
  auto first = open_room(rooms, new_handle(), host, {"7"}, "s1");
  auto second = open_room(rooms, new_handle(), std::nullopt, {}, "s2");
  EXPECT_TRUE(std::regex_match(first.code, form)) << first.code;
  EXPECT_NE(first.code, second.code);
  ASSERT_NE(find_room(rooms, first.code), nullptr);
  EXPECT_EQ(find_room(rooms, first.code)->host_name, "Ann");
  EXPECT_EQ(find_room(rooms, first.code)->visible_to, std::vector<std::string>{"7"});
  EXPECT_FALSE(find_room(rooms, second.code)->host_id.has_value());
  EXPECT_EQ(find_room(rooms, first.code)->diagnostic_session, "s1");
  std::string lower = first.code;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(find_room(rooms, lower), nullptr);  // lookups are exact; normalizing is the caller's
}

// The host is not in the viewers map, so the sixteen seats are all for viewers.
TEST(Rooms, SixteenViewersFillARoom) {
  Room room;
  for (int i = 0; i < 15; ++i) room.viewers.emplace(std::to_string(i), Viewer{});
  EXPECT_FALSE(room_is_full(room));
  room.viewers.emplace("15", Viewer{});
  EXPECT_TRUE(room_is_full(room));
}

TEST(Rooms, PeerIdsDrawAgainOnACollision) {
  Room room;
  room.viewers.emplace("0000000a", Viewer{});
  // The first two words both give the taken 0000000a; the third gives the free 0000000b. Drawing
  // stops there, which is as far as the script goes.
  EXPECT_EQ(draw_free_peer_id(room, scripted({0xa, 0xa, 0xb})), "0000000b");
}

// Both functions refuse a message that does not fit. They differ in what follows: offer_to_host
// only reports it, while queue_for_peer also raises the close flag and posts CloseRequested to the
// connection's loop.
TEST(Delivery, AFullQueueEndsAViewerButNeverAHost) {
  // Full by count (64 messages) and full by bytes are the same rule.
  struct Case {
    std::size_t bytes;
    std::size_t messages_that_fit;
    std::string message;
  };
  // In the first case 64 one-byte messages use up the count long before the bytes. In the second,
  // three messages of 300 bytes make 900 of 1000, and a fourth would need 1200.
  const Case cases[] = {{1024 * 1024, kOutgoingQueueCapacity, "x"}, {1000, 3, std::string(300, 'y')}};
  for (const auto& c : cases) {
    TestPeer peer(outgoing_limits(c.bytes));
    for (std::size_t i = 0; i < c.messages_that_fit; ++i) ASSERT_TRUE(offer_to_host(peer.handle, c.message)) << i;
    // The host's refusal has to be checked first: queue_for_peer raises the close flag on this
    // same peer, and nothing here lowers it again.
    EXPECT_FALSE(offer_to_host(peer.handle, c.message));
    EXPECT_FALSE(peer.closed.get()) << "a host is never ended";
    EXPECT_FALSE(peer.told_to_close());
    EXPECT_FALSE(queue_for_peer(peer.handle, c.message));
    EXPECT_TRUE(peer.closed.get());
    EXPECT_TRUE(peer.told_to_close()) << "its loop hears of it at once";
    // The refused messages left nothing in the queue. sent() also frees the space that the next
    // check needs; the raised close flag does not keep a message from being queued.
    EXPECT_EQ(peer.sent().size(), c.messages_that_fit);
    EXPECT_TRUE(queue_for_peer(peer.handle, c.message)) << "written messages leave the count and the bytes";
  }
}

TEST(Delivery, FramesTheWriterHoldsCountUntilTheyAreWritten) {
  // A client that reads slowly keeps its writer holding a batch: that batch and the queue together
  // stay within the bounds.
  TestPeer peer(outgoing_limits(1000));
  const std::string message(300, 'z');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(offer_to_host(peer.handle, message));
  std::array<OutgoingFrame, kOutgoingQueueCapacity> batch;
  bool nudged = false;
  ASSERT_EQ(peer.handle.outgoing->take(batch, nudged), 3u);
  // The queue itself is empty now, but the 900 bytes in the writer's hands still count, and 300
  // more would pass 1000.
  EXPECT_FALSE(offer_to_host(peer.handle, message)) << "taken but not written, yet not counted";
  // Takes the number of messages and their total bytes, here 3 and 900; both must match what was
  // taken for the accounts to balance.
  peer.handle.outgoing->written(3, 3 * message.size());
  EXPECT_TRUE(offer_to_host(peer.handle, message));
}

// Silence is measured from the last message, the missing role from the opening, and the second
// limit falls away once there is a role. A limit is due when it is reached, so 30 ends a socket
// that 29 does not. The next deadline is the earlier one that applies: heard at 20 without a role,
// silence would be due at 80 but the role at 30, so 30; with a role it is 80.
TEST(SocketDeadlines, SilenceAndHavingNoRoleEndASocket) {
  ManualClock clock;
  const SocketDeadlines limits{.without_role = std::chrono::seconds(30), .silence = std::chrono::seconds(60)};
  const auto opened = clock.monotonic_now();
  struct Case {
    int heard_at, now;
    bool has_role;
    std::optional<std::string_view> ends;
    int next;  // seconds after opening
  };
  const std::string_view silent = "nothing received within the silence limit";
  const std::string_view roleless = "neither hosted nor joined within the time limit";
  const Case cases[] = {
      {0, 29, false, std::nullopt, 30},
      {20, 30, false, roleless, 30},  // heard from, but never hosted or joined
      {20, 79, true, std::nullopt, 80},
      {20, 80, true, silent, 80},
      {0, 60, false, silent, 30},  // both due: silence is named
      {100, 150, true, std::nullopt, 160},
  };
  for (const auto& c : cases) {
    const SocketActivity activity{.opened = opened,
                                  .last_heard = opened + std::chrono::seconds(c.heard_at),
                                  .has_role = c.has_role};
    SCOPED_TRACE(c.now);
    EXPECT_EQ(overdue(activity, limits, opened + std::chrono::seconds(c.now)), c.ends);
    EXPECT_EQ(next_deadline(activity, limits), opened + std::chrono::seconds(c.next));
  }
}

// A table with one room whose host and viewer "v1" are test peers; the member under test is `self`.
struct SectionFixture : ::testing::Test {
  Rooms rooms;
  std::atomic<std::uint64_t> version{0};
  // Bound to the two members above, so they must be declared before it and thus outlive it.
  RoomGuard guard{rooms, version};
  TestPeer host, viewer, self;
  std::string code;
  PeerState state;

  // The room and "v1" go into the table directly, not through join_section, so each test starts
  // with version 0 and with no messages waiting at the peers.
  void SetUp() override {
    code = open_room(rooms, host.handle, std::nullopt, {}, "s").code;
    rooms.at(code).viewers.emplace("v1", Viewer{.handle = viewer.handle});
    state.self = self.handle;
  }
};

TEST_F(SectionFixture, OnlyAnAdmittedJoinChangesTheTable) {
  EXPECT_EQ(join_section(state, guard, "NOT-HERE", false), JoinOutcome::UnknownCode);
  // Fifteen more beside "v1" make sixteen.
  for (int i = 2; i <= 16; ++i) rooms.at(code).viewers.emplace(std::to_string(i), Viewer{});
  EXPECT_EQ(join_section(state, guard, code, false), JoinOutcome::Full);
  EXPECT_EQ(version.load(), 0u) << "refused joins must not wake presence waiters";
  EXPECT_FALSE(state.membership);
  // One answer for each refusal. Reading them also empties the queue.
  ASSERT_EQ(self.sent().size(), 2u);

  rooms.at(code).viewers.erase("16");
  EXPECT_EQ(join_section(state, guard, code, false), JoinOutcome::Admitted);
  EXPECT_EQ(version.load(), 1u);
  // A membership with a peer id is a viewer's; the tests below give a host's none.
  ASSERT_TRUE(state.membership && state.membership->peer_id);
  EXPECT_EQ(host.sent().size(), 1u) << "viewerjoined";
}

TEST_F(SectionFixture, RelayingNeedsTheSenderStillInTheRoom) {
  const msg::Ice ice{.peer = "v1", .mline = 0, .candidate = "c"};
  // A viewer whose seat "v1" now belongs to another connection (a new room drew the old code).
  state.membership = Membership{.code = code, .peer_id = "v1"};
  // The result is true whether the message goes on or is dropped, so only the queues can tell the
  // two apart.
  EXPECT_TRUE(relay_section(state, guard, ice));
  EXPECT_TRUE(host.sent().empty());
  // Code and peer id stay the same and just the handle changes: the seat is matched by connection,
  // not by name alone.
  state.self = viewer.handle;  // the seat's own connection
  EXPECT_TRUE(relay_section(state, guard, ice));
  EXPECT_EQ(host.sent().size(), 1u);

  // A host that does not hold the room under its code reaches none of its viewers.
  state.membership = Membership{.code = code, .peer_id = std::nullopt};
  // Without a peer id the membership claims to be the host's, and ice.peer now picks the viewer to
  // reach.
  state.self = self.handle;
  EXPECT_TRUE(relay_section(state, guard, ice));
  EXPECT_TRUE(viewer.sent().empty());
  state.self = host.handle;
  EXPECT_TRUE(relay_section(state, guard, ice));
  EXPECT_EQ(viewer.sent().size(), 1u);
}

TEST_F(SectionFixture, AViewerThatLeftAfterRelayingReachesItsHostNoMore) {
  // A viewer's message goes to the host of its room, so it can leave the peer empty.
  const msg::Ice ice{.peer = "", .mline = 0, .candidate = "c"};
  state.membership = Membership{.code = code, .peer_id = "v1"};
  state.self = viewer.handle;
  EXPECT_TRUE(relay_section(state, guard, ice));
  ASSERT_EQ(host.sent().size(), 1u);
  // state.membership stays set, so relay_section can learn only from the table that the seat is
  // gone.
  leave_section(guard, *state.membership, nullptr);
  ASSERT_EQ(host.sent().size(), 1u) << "viewerleft";
  EXPECT_TRUE(relay_section(state, guard, ice));
  EXPECT_TRUE(host.sent().empty()) << "a viewer's message went on after its seat was gone";
}

TEST_F(SectionFixture, ALeavingViewerFreesItsSeatAndOnlyItsHostHears) {
  ASSERT_EQ(join_section(state, guard, code, false), JoinOutcome::Admitted);
  // Copied so that the same membership can be left a second time below. The two reads after it
  // drain what the join sent, so the later checks see the leaving alone.
  const Membership joined = *state.membership;
  (void)host.sent();
  (void)self.sent();

  leave_section(guard, joined, nullptr);
  EXPECT_EQ(rooms.at(code).viewers.count(*joined.peer_id), 0u);
  EXPECT_EQ(rooms.at(code).viewers.count("v1"), 1u) << "the other viewer keeps its seat";
  EXPECT_EQ(host.sent(), std::vector<std::string>{signal::serialize_signal(msg::ViewerLeft{.peer = *joined.peer_id})});
  EXPECT_TRUE(viewer.sent().empty());
  EXPECT_EQ(version.load(), 2u) << "the join and the leave";

  // Gone already, or from a room that has gone: nobody hears of it again.
  leave_section(guard, joined, nullptr);
  // "v1" is a real seat in another room; the size check at the end shows that a wrong code does
  // not free it.
  leave_section(guard, Membership{.code = "NOT-HERE", .peer_id = "v1"}, nullptr);
  EXPECT_TRUE(host.sent().empty());
  EXPECT_EQ(rooms.at(code).viewers.size(), 1u);
}

TEST_F(SectionFixture, AClosingRoomLeavesTheTableAndItsViewersAreToldOnce) {
  const Membership hosting{.code = code, .peer_id = std::nullopt};
  // The room comes out of the table as a value, so its viewers' handles can still be used after
  // the entry is gone.
  std::optional<Room> closed = close_section(guard, hosting, nullptr);
  ASSERT_TRUE(closed);
  EXPECT_EQ(find_room(rooms, code), nullptr);
  EXPECT_EQ(version.load(), 1u);
  EXPECT_TRUE(viewer.sent().empty()) << "viewers are told outside the table's lock";
  tell_stream_ended(*closed);
  EXPECT_EQ(viewer.sent(), std::vector<std::string>{signal::serialize_signal(msg::Error{.message = "The stream ended"})});
  EXPECT_TRUE(host.sent().empty());
  // The second call finds no room under the code and returns nothing, so there is no list of
  // viewers to tell again.
  EXPECT_FALSE(close_section(guard, hosting, nullptr)) << "closed once";
}

// The window is fixed, not sliding: 256 messages at 9 s do not hold back one at 10 s. That one
// opens a new window and is already counted in it, hence the count of 1.
TEST(RateWindow, AllowsTwoHundredFiftySixPerTenSeconds) {
  const Clock::MonotonicTime start{};
  RateWindow window{.count = 0, .window_start = start};
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(admit_to_rate_window(window, start + std::chrono::seconds(9)));
  EXPECT_FALSE(admit_to_rate_window(window, start + std::chrono::milliseconds(9999)));
  EXPECT_TRUE(admit_to_rate_window(window, start + std::chrono::seconds(10)));
  EXPECT_EQ(window.count, 1u);
  EXPECT_EQ(window.window_start, start + std::chrono::seconds(10));
}

// The receiver is taken by value, so the coroutine owns it while suspended; the counter behind
// seen must outlive the coroutine. changed() giving false ends the loop without counting.
boost::asio::awaitable<void> count_publications(async::WatchReceiver<std::optional<signal::WatchRoster>> slot, int* seen) {
  for (;;) {
    const bool changed = co_await slot.changed();
    if (!changed) co_return;
    ++*seen;
  }
}

// Each roster slot gets a counter of the publications it saw, run on a private io_context.
struct RosterFixture : ::testing::Test {
  boost::asio::io_context io;  // first member: outlives the slots' waiters
  std::unordered_map<std::string, Viewer> viewers;
  std::map<std::string, async::WatchReceiver<std::optional<signal::WatchRoster>>> slots;
  // The coroutines hold pointers to these counters, so the container must not move its elements
  // when more are added; std::map does not.
  std::map<std::string, int> publications;


  // joined is in seconds and sets the order in the roster. Without roster the viewer gets no
  // entry, slot or counter, but it still takes part in the others' lists.
  void add(const std::string& peer, int joined, std::optional<std::string> account, bool roster,
           std::optional<std::string> name = std::nullopt, bool sharing = false) {
    Viewer viewer;
    viewer.account_id = std::move(account);
    viewer.joined_at = Clock::MonotonicTime(std::chrono::seconds(joined));
    if (roster) {
      auto watch = async::make_watch(std::optional<signal::WatchRoster>());
      slots.emplace(peer, watch.receiver);
      // The coroutine first runs in the next io.poll(), so a publication may already be waiting in
      // the slot when it starts.
      boost::asio::co_spawn(io, count_publications(watch.receiver, &publications[peer]), boost::asio::detached);
      RosterEntry entry;
      entry.display_name = std::move(name);
      entry.sharing_profile = sharing;
      entry.roster_slot = std::make_shared<async::WatchSender<std::optional<signal::WatchRoster>>>(std::move(watch.sender));
      viewer.roster_entry = std::move(entry);
    }
    viewers.emplace(peer, std::move(viewer));
  }

  void fan_out() {
    fan_out_roster(viewers);
    // poll() runs what is ready and does not wait. If it runs out of work the context counts as
    // stopped, and without restart() the next poll() would do nothing.
    io.poll();
    io.restart();
  }

  // Dropping the viewers drops the sending ends in their entries. The poll then lets the waiting
  // coroutines see the end and return while the counters still exist.
  void TearDown() override {
    viewers.clear();
    io.poll();
  }
};

TEST_F(RosterFixture, ListsOthersInJoinOrderAndHidesTheSameAccount) {
  add("b", 1, "acct", true, "Bea", true);
  add("a", 1, "acct", true, "Al", false);  // same instant: the peer id decides, so "a" comes first
  add("c", 0, std::nullopt, false);        // no roster of its own, but listed as an empty slot
  add("d", 2, "other", true, "Dee", true);
  add("e", 3, std::nullopt, true);         // anonymous
  fan_out();

  const signal::WatchProfile bea{.name = "Bea", .avatar = nullptr};
  const signal::WatchProfile dee{.name = "Dee", .avatar = nullptr};
  using Slots = std::vector<std::optional<signal::WatchProfile>>;
  // The join order is c, a, b, d, e. "a" leaves out itself and "b", which has the same account, so
  // c, d and e remain: an empty slot, Dee and an empty slot.
  EXPECT_EQ(slots["a"].get(), (signal::WatchRoster{.others = Slots{std::nullopt, dee, std::nullopt}, .can_share_profile = true, .sharing_profile = false}));
  EXPECT_EQ(slots["b"].get(), (signal::WatchRoster{.others = Slots{std::nullopt, dee, std::nullopt}, .can_share_profile = true, .sharing_profile = true}));
  // Another account sees both "a" and "b": "a" has a name but does not share it, so its slot is
  // empty, while "b" shows as Bea.
  EXPECT_EQ(slots["d"].get(), (signal::WatchRoster{.others = Slots{std::nullopt, std::nullopt, bea, std::nullopt}, .can_share_profile = true, .sharing_profile = true}));
  EXPECT_EQ(slots["e"].get(), (signal::WatchRoster{.others = Slots{std::nullopt, std::nullopt, bea, dee}, .can_share_profile = false, .sharing_profile = false}));
  EXPECT_FALSE(publications.contains("c"));
}

TEST_F(RosterFixture, PublishesOnlyRostersThatChanged) {
  add("a", 0, "same", true, "Al", true);
  add("b", 1, "same", true, "Bo", true);
  add("c", 2, std::nullopt, true);
  fan_out();
  fan_out();  // nothing changed: nobody is woken
  EXPECT_EQ(publications, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));

  viewers.erase("b");  // "a" never saw "b", so only "c" gets a new roster
  fan_out();
  // Removing "b" closes its slot, which does not count as a publication, so its number stays 1.
  EXPECT_EQ(publications, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 2}}));
  EXPECT_EQ(slots["c"].get()->others, (std::vector<std::optional<signal::WatchProfile>>{signal::WatchProfile{.name = "Al", .avatar = nullptr}}));
}

// The cut to 32 comes before trailing blanks are dropped: 31 x's and " yz" are cut to the x's and
// one blank, which then goes, leaving 31. A name with nothing left gives no value, not an empty
// string. Ill-formed bytes are replaced, not dropped.
TEST(DisplayName, DropsHiddenCharactersTrimsAndKeepsThirtyTwo) {
  struct Case {
    std::string name;
    std::optional<std::string> shown;
  };
  // The literal "a\x01" is split from the "b" because a hex escape takes in all hex digits that
  // follow it, and b is one.
  const std::vector<Case> cases = {
      {"Alice", "Alice"},
      {"  Bob  ", "Bob"},
      {"Ann Marie", "Ann Marie"},                                        // inner blanks stay
      {"evil\u202Eman", "evilman"},                                         // right-to-left override
      {"\u200E\u200F \u2066\u2069\t", std::nullopt},                        // only marks and blanks
      {"", std::nullopt},
      {std::string(40, 'x'), std::string(32, 'x')},
      {std::string(31, 'x') + " yz", std::string(31, 'x')},                // cut, then trailing blank goes
      {"\u3000\u00E9l\u00E8ve", "\u00E9l\u00E8ve"},                          // ideographic space leads
      {"a\x01" "b\x7F" "\u0085c", "abc"},                                       // C0, DEL, C1
      {"x\xFF" "y", "x\uFFFDy"},                                             // ill-formed byte
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_display_name(c.name), c.shown) << c.name;
  // Counted in scalar values, not bytes.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u00E9";
  // 32 of the 40 characters remain, at two bytes each in UTF-8.
  EXPECT_EQ(sanitize_display_name(wide)->size(), 64u);
}

// Reuses the roster fixture's viewers but moves them into a room, since the profile functions find
// a viewer through the guard and a membership. now is moved by hand and passed to each share()
// call.
struct ProfileFixture : RosterFixture {
  Rooms rooms;
  std::atomic<std::uint64_t> version{0};
  RoomGuard guard{rooms, version};
  const Membership member{.code = "ROOM", .peer_id = "v1"};
  Clock::MonotonicTime now{std::chrono::seconds(100)};

  // A room whose viewer "v1" takes the roster, with the given name and avatar URL.
  void seat(std::optional<std::string> name, std::optional<std::string> url) {
    // add() fills the base fixture's map, so the avatar URL must be set there before the map moves
    // into the room. Clearing afterwards gives the moved-from map a known state.
    add("v1", 0, "1", true, std::move(name));
    add("v2", 1, "2", true, "Other");
    viewers.at("v1").roster_entry->avatar_url = std::move(url);
    rooms["ROOM"].viewers = std::move(viewers);
    viewers.clear();
  }
  // Needs seat() to have run and "v1" to be still in the room; otherwise at() throws.
  RosterEntry& entry() { return *rooms["ROOM"].viewers.at("v1").roster_entry; }
  std::optional<std::string> share(bool enabled) { return share_viewer_profile(guard, member, enabled, now); }
  void TearDown() override {
    // The room holds the roster senders here, so it must be emptied before the base class polls
    // for the coroutines to end.
    rooms.clear();
    RosterFixture::TearDown();
  }
};

TEST_F(ProfileFixture, SharingStartsAtMostOneDownloadPerFiveSeconds) {
  seat("Al", "https://cdn/avatars/1/x.png?size=64");
  // The returned URL is the download the caller should start; no value means there is none to
  // start.
  EXPECT_EQ(share(true), "https://cdn/avatars/1/x.png?size=64");
  EXPECT_TRUE(entry().sharing_profile);
  EXPECT_EQ(share(true), std::nullopt) << "already sharing: nothing changes";
  EXPECT_EQ(share(false), std::nullopt);
  now += std::chrono::seconds(4);
  EXPECT_EQ(share(true), std::nullopt) << "within 5 s of the last attempt";
  EXPECT_EQ(share(false), std::nullopt);
  now += std::chrono::seconds(1);
  // At 105 s the attempt at 100 s is exactly 5 s old, which is enough. The call at 104 s started
  // no download and so did not push the limit back.
  EXPECT_EQ(share(true), "https://cdn/avatars/1/x.png?size=64");
  // The six calls so far include the one that found sharing already on.
  EXPECT_EQ(version.load(), 6u) << "every call counts as a change";

  entry().avatar = std::make_shared<const std::string>("pixels");
  EXPECT_EQ(share(false), std::nullopt);
  // Ten seconds rule out the five-second limit, leaving the held avatar as the reason for no
  // download.
  now += std::chrono::seconds(10);
  EXPECT_EQ(share(true), std::nullopt) << "an avatar already held is not fetched again";
}

// An avatar URL alone is not enough: without a name the request is ignored and sharing stays off.
TEST_F(ProfileFixture, WithoutADisplayNameSharingChangesNothing) {
  seat(std::nullopt, "https://cdn/avatars/1/x.png?size=64");
  EXPECT_EQ(share(true), std::nullopt);
  EXPECT_FALSE(entry().sharing_profile);
}

TEST_F(ProfileFixture, ADownloadedAvatarIsKeptOnlyForTheSameSharingViewer) {
  seat("Al", std::nullopt);
  // The slot pointer tells one connection's entry from another's under the same peer id. Holding a
  // copy also lets the last call use it after the viewer is erased.
  const RosterSlot own = entry().roster_slot;
  store_viewer_avatar(guard, member, own, "early");
  EXPECT_EQ(entry().avatar, nullptr) << "not sharing";

  (void)share(true);
  store_viewer_avatar(guard, member, std::make_shared<async::WatchSender<std::optional<signal::WatchRoster>>>(
                                         async::make_watch(std::optional<signal::WatchRoster>()).sender),
                      "someone else's");
  EXPECT_EQ(entry().avatar, nullptr) << "another connection's entry under the same peer id";

  store_viewer_avatar(guard, member, own, "pixels");
  ASSERT_NE(entry().avatar, nullptr);
  EXPECT_EQ(*entry().avatar, "pixels");
  io.poll();
  io.restart();
  // No fan_out() was called here: storing the avatar publishes the new rosters itself. "v2" lists
  // one other viewer, "v1".
  auto other = rooms["ROOM"].viewers.at("v2").roster_entry->roster_slot->subscribe().get();
  ASSERT_TRUE(other && other->others.size() == 1 && other->others[0]);
  EXPECT_EQ(*other->others[0]->avatar, "pixels") << "the other viewer's roster shows it";

  rooms["ROOM"].viewers.erase("v1");
  store_viewer_avatar(guard, member, own, "late");  // the viewer left: nothing to change, no crash
}

}  // namespace
}  // namespace tandor::relay
