// collect_room_presence over a hand-built room table: who is shown live, full, watching or offline
// to caller 100, whose friend is 200, who has no relationship with 300, and whose request with 400
// is only pending.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/async/watch.hpp"
#include "relay/src/presence/presence_load.hpp"
#include "relay/src/rooms/room_table.hpp"

namespace tandor::relay::presence {
namespace {

const std::string kCaller = "100";
const std::string kFriend = "200";
const std::string kStranger = "300";
const std::string kPending = "400";

// An empty account_id stands for a viewer that never signed in. The flag starts false, and a
// closing viewer has true sent before the pointer is moved into the handle, since after that move
// `flag` is null.
relay::Viewer viewer_of(std::optional<std::string> account_id, bool closing = false) {
  auto watch = async::make_watch(false);
  auto flag = std::make_shared<async::WatchSender<bool>>(std::move(watch.sender));
  if (closing) flag->send(true);
  return relay::Viewer{.account_id = std::move(account_id), .handle = relay::PeerHandle{.close_flag = std::move(flag)}};
}

// A room of `host_id` named Fay with `anonymous` viewers that never signed in.
relay::Room room_of(std::optional<std::string> host_id, std::vector<std::string> visible_to = {},
                    std::size_t anonymous = 0) {
  // The name and avatar must match those in live() and full() below, or the expected entries stop
  // comparing equal.
  relay::Room room{.visible_to = std::move(visible_to), .host_name = "Fay", .host_id = std::move(host_id),
                   .host_avatar = "https://cdn.example/f.png"};
  // The keys a0, a1 and so on must differ because emplace ignores a key already there, which would
  // leave the room with fewer viewers than the case asks for.
  for (std::size_t i = 0; i < anonymous; ++i) room.viewers.emplace("a" + std::to_string(i), viewer_of(std::nullopt));
  return room;
}

// Takes the room by value and hands it back, so calls can be nested around room_of. The key uses
// the current viewer count, v0 for an empty room, and its "v" keeps it apart from the "a" keys of
// anonymous viewers.
relay::Room with_viewer(relay::Room room, std::optional<std::string> account_id, bool closing = false) {
  room.viewers.emplace("v" + std::to_string(room.viewers.size()), viewer_of(std::move(account_id), closing));
  return room;
}

PresenceEntry live(const std::string& id, const std::string& code) {
  return PresenceEntry{.id = id, .name = "Fay", .avatar_url = "https://cdn.example/f.png",
                       .state = PresenceState::Live, .code = code};
}
// A full stream still shows name and avatar but carries no code.
PresenceEntry full(const std::string& id) {
  return PresenceEntry{.id = id, .name = "Fay", .avatar_url = "https://cdn.example/f.png",
                       .state = PresenceState::Full};
}
// Only the id is expected, even where the table holds a room with that host's name and avatar.
PresenceEntry offline(const std::string& id) { return PresenceEntry{.id = id}; }
PresenceEntry watching(const std::string& id) { return PresenceEntry{.id = id, .state = PresenceState::Watching}; }

// Each test fills the table and then collects from it through the coroutine runner of AsyncTest.
// One table serves all cases of a test, so a case relies on fill() to clear out the one before it.
class RoomPresenceTest : public async::testing::AsyncTest {
 protected:
  void fill(relay::Rooms rooms) {
    // Replaces the whole map under the table's lock. `rooms` is captured by reference, which holds
    // because run() finishes the work before fill() returns.
    auto section = [&](relay::RoomGuard& guard) { guard.rooms() = std::move(rooms); };
    run(table_.with_lock(std::move(section)));
  }

  std::vector<PresenceEntry> collect(std::vector<std::string> ids, bool watching_flag) {
    return run(collect_room_presence(table_, kCaller, std::move(ids), accepted_, unrelated_, watching_flag));
  }

  relay::RoomTable table_;
  const IdSet accepted_{kFriend};
  // The caller is listed here too, so its own stream is judged by visible_to like a stranger's.
  // kPending is in neither set, and that is all that marks a pending request in these tests.
  const IdSet unrelated_{kStranger, kCaller};
};

// An accepted id is shown whatever visible_to says, an unrelated id only if visible_to names the
// caller, and an id in neither set is offline.
TEST_F(RoomPresenceTest, WhichStreamsTheCallerSees) {
  struct Case {
    const char* name;
    relay::Rooms rooms;
    std::vector<std::string> ids;
    std::vector<PresenceEntry> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"a friend's stream, visible_to empty",
                   {{"AAA-AAA", room_of(kFriend)}}, {kFriend}, {live(kFriend, "AAA-AAA")}});
  cases.push_back({"a friend's stream, visible_to naming others only",
                   {{"AAA-AAA", room_of(kFriend, {"555", "666"})}}, {kFriend}, {live(kFriend, "AAA-AAA")}});
  cases.push_back({"a stranger who named the caller",
                   {{"BBB-BBB", room_of(kStranger, {"555", kCaller})}}, {kStranger}, {live(kStranger, "BBB-BBB")}});
  cases.push_back({"a stranger who did not", {{"BBB-BBB", room_of(kStranger, {"555"})}}, {kStranger},
                   {offline(kStranger)}});
  // Being named in visible_to does not help here, since 400 is in neither accepted_ nor
  // unrelated_.
  cases.push_back({"a pending request who named the caller", {{"CCC-CCC", room_of(kPending, {kCaller})}},
                   {kPending}, {offline(kPending)}});
  cases.push_back({"15 viewers", {{"AAA-AAA", room_of(kFriend, {}, 15)}}, {kFriend}, {live(kFriend, "AAA-AAA")}});
  // The limit lies between this case and the one above: 15 viewers leave the room live, 16 make it
  // full. Anonymous viewers count towards it.
  cases.push_back({"16 viewers", {{"AAA-AAA", room_of(kFriend, {}, 16)}}, {kFriend}, {full(kFriend)}});
  // A room with space wins over a full one even though AAA-AAA sorts before ZZZ-ZZZ.
  cases.push_back({"two rooms, the full one first in code order",
                   {{"AAA-AAA", room_of(kFriend, {}, 16)}, {"ZZZ-ZZZ", room_of(kFriend)}}, {kFriend},
                   {live(kFriend, "ZZZ-ZZZ")}});
  // Among rooms with space the smallest code wins. '2' sorts before '3' and 'A', so KKK-KK2 is
  // expected although it is listed second.
  cases.push_back({"two rooms that are not full, codes differing in the last symbol",
                   {{"KKK-KK3", room_of(kFriend)}, {"KKK-KK2", room_of(kFriend)}, {"KKK-KKA", room_of(kFriend)}},
                   {kFriend}, {live(kFriend, "KKK-KK2")}});
  cases.push_back({"two full rooms", {{"KKK-KK3", room_of(kFriend, {}, 16)}, {"KKK-KK2", room_of(kFriend, {}, 16)}},
                   {kFriend}, {full(kFriend)}});
  // A room without a host id matches no requested id, even though it names the caller.
  cases.push_back({"a host that never signed in", {{"AAA-AAA", room_of(std::nullopt, {kCaller})}}, {kFriend},
                   {offline(kFriend)}});
  cases.push_back({"the caller's own stream, naming itself", {{"DDD-DDD", room_of(kCaller, {kCaller})}}, {kCaller},
                   {live(kCaller, "DDD-DDD")}});
  cases.push_back({"the caller's own stream, naming no one", {{"DDD-DDD", room_of(kCaller)}}, {kCaller},
                   {offline(kCaller)}});
  // The result has one entry per requested id in the order asked, so duplicates are answered twice
  // and an unknown id comes back offline.
  cases.push_back({"an id listed twice, and one that matches nothing",
                   {{"AAA-AAA", room_of(kFriend)}}, {kFriend, "777", kFriend},
                   {live(kFriend, "AAA-AAA"), offline("777"), live(kFriend, "AAA-AAA")}});
  // Missing host details do not hide the stream: the entry is still live with its code, just
  // without name and avatar.
  relay::Room nameless = room_of(kFriend);
  nameless.host_name.reset();
  nameless.host_avatar.reset();
  cases.push_back({"a host whose name and avatar are unknown", {{"EEE-EEE", nameless}}, {kFriend},
                   {PresenceEntry{.id = kFriend, .state = PresenceState::Live, .code = "EEE-EEE"}}});
  cases.push_back({"an empty list", {{"AAA-AAA", room_of(kFriend)}}, {}, {}});

  // The loop variable is not const because each case's rooms are moved into the table.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(std::move(c.rooms));
    // Read after fill(), so that only collect() runs between the two readings.
    const std::uint64_t version = table_.version();
    EXPECT_EQ(collect(c.ids, false), c.expected);
    EXPECT_EQ(table_.version(), version);  // a reader leaves the version alone
  }
}

// Watching is reported only with the flag on, for an accepted id that has a viewer whose
// connection is not closing. Anyone else who is in a room as a viewer stays offline.
TEST_F(RoomPresenceTest, WhoCountsAsWatching) {
  struct Case {
    const char* name;
    relay::Rooms rooms;
    bool watching_flag;
    PresenceEntry expected;
  };
  std::vector<Case> cases;
  cases.push_back({"a friend watching, flag off", {{"SSS-SSS", with_viewer(room_of("900"), kFriend)}}, false,
                   offline(kFriend)});
  // Host 900 is in neither set and names nobody, so the friend shows as watching even though the
  // caller could not see that stream itself. The entry gives no code or host.
  cases.push_back({"a friend watching", {{"SSS-SSS", with_viewer(room_of("900"), kFriend)}}, true,
                   watching(kFriend)});
  cases.push_back({"a friend watching a host that never signed in",
                   {{"SSS-SSS", with_viewer(room_of(std::nullopt), kFriend)}}, true, watching(kFriend)});
  // The friend's own stream outranks watching, even when that stream is full.
  cases.push_back({"a friend watching and hosting a stream the caller sees",
                   {{"SSS-SSS", with_viewer(room_of("900"), kFriend)}, {"AAA-AAA", room_of(kFriend, {}, 16)}}, true,
                   full(kFriend)});
  // The viewer is still in the room's map, but its close flag is already true, so it no longer
  // counts.
  cases.push_back({"a friend whose viewer connection is closing",
                   {{"SSS-SSS", with_viewer(room_of("900"), kFriend, true)}}, true, offline(kFriend)});
  cases.push_back({"a stranger watching", {{"SSS-SSS", with_viewer(room_of("900"), kStranger)}}, true,
                   offline(kStranger)});
  cases.push_back({"a pending request watching", {{"SSS-SSS", with_viewer(room_of("900"), kPending)}}, true,
                   offline(kPending)});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(std::move(c.rooms));
    // The expected entry also supplies the id to ask for, so a case names its subject once.
    EXPECT_EQ(collect({c.expected.id}, c.watching_flag), std::vector<PresenceEntry>{c.expected});
  }
}

}  // namespace
}  // namespace tandor::relay::presence
