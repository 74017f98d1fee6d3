/*
 * Runs tables of inputs through the reader of presence replies and through the functions that turn
 * a relay address into HTTP addresses. The reader's table pairs each body with either the whole
 * snapshot expected or a part of the error text. The address table pairs each relay with its
 * result or with nothing. No server or thread takes part, so a failing case points straight at
 * parsing or mapping.
 */
#include <gtest/gtest.h>

#include "tray/src/presence/presence_reply.hpp"
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray::presence {
namespace {

TEST(PresenceReply, ReadsWholeRepliesOrNothing) {
  // A case with a snapshot must be read and match it in full; one without must fail with
  // error_part somewhere in the message.
  struct Case {
    std::string body;
    std::optional<Snapshot> snapshot;  // nothing: fails
    std::string error_part = "";
  };
  // Fields may come in any order and unknown ones are skipped. A null name, avatar_url or revision
  // reads as absent, but a null code on a live entry fails. A code beside another state is
  // ignored, as in the offline entry with code X. Entries sharing an id are both kept, in their
  // order, while a field given twice within one object is an error.
  const std::vector<Case> cases = {
      {R"({"friends":[]})", Snapshot{}},
      {R"( {"friends":[],"revision":null} )", Snapshot{}},
      {R"({"revision":"ab","friends":[{"id":"1","state":"offline","code":"X"}],"extra":{"a":[1]}})",
       Snapshot{{{"1", std::nullopt, std::nullopt, Offline{}}}, "ab"}},
      {R"({"friends":[{"id":"1","name":"Ana","avatar_url":null,"state":"live","code":"ABC-234","more":[{}]},)"
       R"({"id":"1","name":null,"state":"full"},{"id":"2","state":"watching","avatar_url":"https://a"}]})",
       Snapshot{{{"1", "Ana", std::nullopt, Live{"ABC-234"}},
                 {"1", std::nullopt, std::nullopt, Full{}},
                 {"2", std::nullopt, "https://a", Watching{}}},
                std::nullopt}},
      {R"({"revision":"ab"})", std::nullopt, "missing field `friends`"},
      {R"({"friends":[],"friends":[]})", std::nullopt, "duplicate field `friends`"},
      {R"({"friends":[{"id":"1","state":"live"}]})", std::nullopt, "missing field `code`"},
      {R"({"friends":[{"id":"1","state":"live","code":null}]})", std::nullopt, "invalid type: null"},
      {R"({"friends":[{"id":"1","state":"Live","code":"A"}]})", std::nullopt,
       "unknown variant `Live`, expected one of `offline`, `live`, `full`, `watching`"},
      {R"({"friends":[{"id":"1","state":"away"}]})", std::nullopt, "unknown variant `away`"},
      {R"({"friends":[{"id":"1"}]})", std::nullopt, "missing field `state`"},
      {R"({"friends":[{"id":"1","state":"full","state":"full"}]})", std::nullopt, "duplicate field `state`"},
      {R"({"friends":[{"id":1,"state":"full"}]})", std::nullopt, "invalid type: integer `1`"},
      {R"({"friends":[{"state":"full"}]})", std::nullopt, "missing field `id`"},
      {R"({"friends":[{"id":"1","id":"2","state":"full"}]})", std::nullopt, "duplicate field `id`"},
      {R"({"friends":["1"]})", std::nullopt, "struct Entry"},
      {R"([])", std::nullopt, "struct Snapshot"},
      {"", std::nullopt, "EOF"},
      {"  \n", std::nullopt, "EOF"},
      {R"({"friends":[]} x)", std::nullopt, "trailing"},
      {"{\"friends\":[{\"id\":\"\xff\",\"state\":\"full\"}]}", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto read = read_presence_reply(c.body);
    // One bad entry fails the whole reply, so there is no partly filled snapshot to compare.
    if (c.snapshot) {
      ASSERT_TRUE(read) << c.body << ": " << read.error().full();
      EXPECT_EQ(*read, *c.snapshot) << c.body;
      continue;
    }
    ASSERT_FALSE(read) << c.body;
    EXPECT_NE(read.error().full().find(c.error_part), std::string::npos) << c.body << ": " << read.error().full();
    // Holds for every failing case, the empty body included.
    EXPECT_NE(read.error().full().find(" at line "), std::string::npos) << "with its position: " << read.error().full();
  }
}

TEST(PresenceUrl, MapsOnlyWebSocketSchemes) {
  // The port is kept, while the relay's path and query give way to /presence: /ws/x?y leaves no
  // trace. Schemes are matched by case, so WS is refused, as are addresses that are already HTTP,
  // have no scheme or name no host.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000/presence"},
      {"wss://relay.example/ws/x?y", "https://relay.example/presence"},
      {"wss://relay.example", "https://relay.example/presence"},
      {"WS://127.0.0.1/ws", std::nullopt},
      {"http://127.0.0.1/ws", std::nullopt},
      {"https://127.0.0.1/ws", std::nullopt},
      {"127.0.0.1:9000", std::nullopt},
      {"ws:///ws", std::nullopt},
  };
  for (const auto& [relay, expected] : cases) EXPECT_EQ(presence_url(relay), expected) << relay;
  // The friends address follows the same mapping and differs only in its path.
  EXPECT_EQ(friends_url("ws://127.0.0.1:9000/ws"), "http://127.0.0.1:9000/friends");
}

}  // namespace
}  // namespace tandor::tray::presence
