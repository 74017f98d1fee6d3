// What the relay reads of `sdp` and `ice` must never accept what the full decoder refuses, nor
// read another type or peer than it: the relay forwards what it accepted as it came.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "signal/src/message/relayed_view.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::message {
namespace {

using Kind = RelayedView::Kind;

// The decoder's reading of `text` as a relayed message: its kind and peer, or nothing.
std::optional<std::pair<Kind, std::string>> decoded_relayed(std::string_view text) {
  auto decoded = deserialize_signal(text);
  if (!decoded) return std::nullopt;
  if (const auto* sdp = std::get_if<Sdp>(&*decoded)) return std::pair{Kind::Sdp, sdp->peer};
  if (const auto* ice = std::get_if<Ice>(&*decoded)) return std::pair{Kind::Ice, ice->peer};
  return std::nullopt;
}

// Whenever there is a view, the decoder agrees with it.
void expect_agreement(std::string_view text) {
  const auto view = view_relayed(text);
  if (!view) return;
  const auto decoded = decoded_relayed(text);
  ASSERT_TRUE(decoded) << "viewed what the decoder refuses: " << text;
  EXPECT_EQ(view->kind, decoded->first) << text;
  EXPECT_EQ(view->peer.value_or(""), decoded->second) << text;
}

TEST(RelayedView, ReadsThePlainFormsWithTheirPeer) {
  struct Case {
    std::string text;
    Kind kind;
    std::optional<std::string> peer;
  } cases[] = {
      {R"({"type":"ice","peer":"0a0b0c0d","mline":0,"candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host"})",
       Kind::Ice, "0a0b0c0d"},
      {R"({"type":"sdp","kind":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n","peer":"00000001"})", Kind::Sdp,
       "00000001"},
      {R"({"candidate":"c","mline":4294967295,"type":"ice"})", Kind::Ice, std::nullopt},  // a viewer leaves out peer
      {" \t{ \"type\" : \"sdp\" , \"kind\" : \"answer\" , \"sdp\" : \"\\\"\\\\\\/\\b\\f\\t\" }\r\n", Kind::Sdp,
       std::nullopt},
      {R"({"type":"ice","peer":"ünï","mline":7,"candidate":"ça"})", Kind::Ice, "ünï"},
  };
  for (const auto& c : cases) {
    const auto view = view_relayed(c.text);
    ASSERT_TRUE(view) << c.text;
    EXPECT_EQ(view->kind, c.kind) << c.text;
    EXPECT_EQ(view->peer, c.peer) << c.text;
    expect_agreement(c.text);
  }
}

TEST(RelayedView, LeavesEveryOtherFormToTheDecoder) {
  const std::string refused_by_both[] = {
      R"({"type":"ice","mline":0,"candidate":"c","mline":1})",        // a member twice
      R"({"type":"ice","peer":"p","candidate":"c"})",                  // mline missing
      R"({"type":"sdp","kind":"offer","sdp":"s"} x)",                  // something after the object
      R"({"type":"sdp","kind":"offer","sdp":"s",})",                   // trailing comma
      R"({"type":"ice","mline":-1,"candidate":"c"})",
      R"({"type":"ice","mline":4294967296,"candidate":"c"})",
      R"({"type":"ice","mline":01,"candidate":"c"})",
      R"({"type":"ice","mline":1.0e0,"candidate":"c"})",
      R"({"type":"sdp","kind":"offer","sdp":"a\qb"})",                 // no such escape
      "{\"type\":\"sdp\",\"kind\":\"offer\",\"sdp\":\"a\tb\"}",         // a raw control character
      "{\"type\":\"sdp\",\"kind\":\"offer\",\"sdp\":\"\xc3\"}",         // cut UTF-8
      R"({"type":"ice","peer":7,"mline":0,"candidate":"c"})",
      R"({"type":"ice","peer":null,"mline":0,"candidate":"c"})",
      R"({"type":"sdp","kind":"offer","sdp":"s")",                     // unclosed
  };
  for (const auto& text : refused_by_both) {
    EXPECT_FALSE(view_relayed(text)) << text;
    EXPECT_FALSE(decoded_relayed(text)) << "the case should be one the decoder refuses: " << text;
  }
  // Forms the decoder takes: the relay then decodes them in full and encodes them again.
  const std::string decoded_only[] = {
      R"(["ice","p",0,"c"])",                                        // the array form
      R"({"type":"ice","mline":0,"candidate":"c","extra":[1,{}]})",  // a member of no message
      R"({"type":"ice","mline":0,"candidate":"c","code":"X"})",      // a member of another message
      R"({"type":"sdp","kind":"offer","sdp":"\u00e9"})",
      R"({"type":"ice","peer":"a\"b","mline":0,"candidate":"c"})",   // an escape in the peer
      R"({"typ\u0065":"ice","mline":0,"candidate":"c"})",
      R"({"type":"\u0069ce","mline":0,"candidate":"c"})",
  };
  for (const auto& text : decoded_only) {
    EXPECT_FALSE(view_relayed(text)) << text;
    EXPECT_TRUE(deserialize_signal(text).has_value()) << "the case should decode: " << text;
  }
}

TEST(RelayedView, NeverAcceptsAnEditOfAMessageThatTheDecoderRefuses) {
  // Every deletion, and every replacement by a character that matters to JSON, at every place.
  const std::string bases[] = {
      R"({"type":"ice","peer":"0a0b0c0d","mline":12,"candidate":"c 1"})",
      R"({ "type" : "sdp", "kind" : "offer", "sdp" : "v=0\r\n\"x\"" })",
  };
  const std::string replacements = "{}[]\",:\\ 0-1.e\tnx\x01\xc3";
  std::size_t viewed = 0;
  for (const auto& base : bases) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      std::string deleted = base;
      deleted.erase(at, 1);
      expect_agreement(deleted);
      viewed += view_relayed(deleted).has_value();
      for (char c : replacements) {
        std::string replaced = base;
        replaced[at] = c;
        expect_agreement(replaced);
        viewed += view_relayed(replaced).has_value();
      }
    }
  }
  EXPECT_GT(viewed, 0u) << "no edit kept a readable message: the agreement was never checked";
}

TEST(RelayedView, APeerSetInTheTextDecodesAsTheSameMessageWithThatPeer) {
  const std::string texts[] = {
      R"({"type":"ice","peer":"claimed","mline":3,"candidate":"c"})",
      R"( {"type":"sdp","kind":"answer","sdp":"v=0\r\n"} )",
  };
  for (const auto& text : texts) {
    const auto view = view_relayed(text);
    ASSERT_TRUE(view) << text;
    const std::string rewritten = with_peer(text, *view, "0000beef");
    EXPECT_EQ(rewritten.size(), with_peer_size(text, *view, "0000beef"));
    auto before = deserialize_signal(text);
    auto after = deserialize_signal(rewritten);
    ASSERT_TRUE(before && after) << rewritten;
    std::visit([](auto& message) {
      if constexpr (requires { message.peer; }) message.peer = "0000beef";
    }, *before);
    EXPECT_EQ(*after, *before) << rewritten;
  }
}

}  // namespace
}  // namespace tandor::signal::message
