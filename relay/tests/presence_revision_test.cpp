// Presence entries as JSON and the revision that names a list of them. The expected digests were
// computed outside this code base: SHA-256 over each entry's bytes preceded by its length as eight
// bytes little-endian.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/src/presence/presence_entry.hpp"
#include "relay/src/presence/presence_load.hpp"
#include "relay/src/presence/presence_route.hpp"

namespace tandor::relay::presence {
namespace {

// Only the id is set, so the "offline" in the expected JSON comes from the default state.
const PresenceEntry kOffline{.id = "1"};
// The name holds a double quote, a two-byte UTF-8 letter and the control byte 0x01, which a JSON
// writer must each treat differently.
const PresenceEntry kLive{.id = "22",
                          .name = "Bo \"B\" \xc3\xa9\x01",
                          .avatar_url = "https://cdn.example/a/1.png?size=64",
                          .state = PresenceState::Live,
                          .code = "ABC-DEF"};
const PresenceEntry kFull{.id = "3", .name = "Cy", .state = PresenceState::Full};
const PresenceEntry kWatching{.id = "4", .state = PresenceState::Watching};

const std::string kOfflineJson = R"({"id":"1","state":"offline"})";
const std::string kLiveJson =
    "{\"id\":\"22\",\"name\":\"Bo \\\"B\\\" \xc3\xa9\\u0001\",\"avatar_url\":\"https://cdn.example/a/1.png?size=64\","
    "\"state\":\"live\",\"code\":\"ABC-DEF\"}";

// A member without a value is left out, not written as null or an empty string. The order id,
// name, avatar_url, state, code matters because the revision hashes this exact text, so reordering
// members would change the digests below.
TEST(PresenceEntry, WritesOnlyTheMembersItHasInTheirOrder) {
  EXPECT_EQ(presence_entry_json(kOffline), kOfflineJson);
  EXPECT_EQ(presence_entry_json(kLive), kLiveJson);
  EXPECT_EQ(presence_entry_json(kFull), R"({"id":"3","name":"Cy","state":"full"})");
  EXPECT_EQ(presence_entry_json(kWatching), R"({"id":"4","state":"watching"})");
  EXPECT_EQ(presence_entry_json(PresenceEntry{.id = "5", .state = PresenceState::Live, .code = "QQQ-222"}),
            R"({"id":"5","state":"live","code":"QQQ-222"})");
}

TEST(PresenceRevision, DigestsOfKnownLists) {
  struct Case {
    const char* name;
    std::vector<PresenceEntry> entries;
    std::string revision;
  };
  // With no entries nothing is hashed, so the first digest is SHA-256 of empty input. For kOffline
  // the text is 28 bytes long, so the hash sees 1c 00 00 00 00 00 00 00 and then those 28 bytes.
  // Swapping two entries gives another revision, so callers must keep a stable order.
  const std::vector<Case> cases = {
      {"empty list", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one entry", {kOffline}, "0ffda10b5c940a9bd0f9fdf1b2537ea62ba34ff18cf2922b365e5bbe78842732"},
      {"two entries", {kOffline, kLive}, "949c28792154ca6af853b3bef4dbc11026bdcb5259822f362397f36717dad463"},
      {"the same two the other way", {kLive, kOffline},
       "a7d2979bdded82905ddf40592fa0ff235eac0208845341e09eb76f33df283999"},
      // Without the length prefix this would be f7e66973…, the digest of the two texts run together.
      {"one id twice", {kOffline, kOffline}, "688f8378d2f1a64c2a71823fa013347ac82b3c4a594e2a9f64a5ba27dd9fe8c1"},
      {"every state", {kOffline, kLive, kFull, kWatching},
       "cca3cd0c40accf1569bdccc4188d989215eeebd896af72607681d560f8678ee4"},
  };
  for (const auto& c : cases) EXPECT_EQ(presence_revision(c.entries), c.revision) << c.name;
}

// The entries inside the body must be byte for byte the texts that were hashed, joined by commas
// in list order. The revision expected here is therefore the one listed for "two entries" above.
TEST(PresenceAnswers, CarryTheBytesTheRevisionHashed) {
  LoadedPresence loaded{.account_id = "9", .entries = {kOffline, kLive}};
  loaded.revision = presence_revision(loaded.entries);

  const auto waited = presence_response(loaded);
  EXPECT_EQ(waited.result_int(), 200);
  EXPECT_EQ(waited[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(waited.body(), "{\"friends\":[" + kOfflineJson + "," + kLiveJson +
                               "],\"revision\":\"949c28792154ca6af853b3bef4dbc11026bdcb5259822f362397f36717dad463\"}");

  // This answer is built from the entries alone, so its body has no revision member.
  const auto plain = presence_friends_response(loaded.entries);
  EXPECT_EQ(plain[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(plain.body(), "{\"friends\":[" + kOfflineJson + "," + kLiveJson + "]}");
  // An empty list still gives an array, so a client can read "friends" without checking that it
  // exists.
  EXPECT_EQ(presence_friends_response({}).body(), R"({"friends":[]})");
}

}  // namespace
}  // namespace tandor::relay::presence
