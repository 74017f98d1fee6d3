/*
 * Checks the text form of signals in both directions: exact bytes when encoding, accepted
 * variations when decoding, and the exact error text for what is refused. Most tests are tables of
 * text and expected result, run through serialize_signal and deserialize_signal. Random signals
 * then cover combinations the tables do not list. The program also replaces the global operator
 * new and delete to count the bytes held, which lets one test put a limit on the memory a decode
 * takes. Error texts are compared in full, so rewording one in the codec means changing it here
 * too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/unicode.hpp"
#include "signal/src/message/signal.hpp"

// The most bytes this test program held at once since the last reset, for memory bounds.
namespace {
// g_held rises and falls with each allocation and release. g_peak just rises, until a test sets it
// back to g_held. Both are atomic because any thread may allocate.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

// Replaces the allocator for the whole program. Each block gets a header in front that remembers
// its size, because delete may be called without one. The header takes sizeof(std::max_align_t)
// bytes although it holds a single size_t, which keeps the returned address suitably aligned.
void* operator new(std::size_t size) {
  void* block = std::malloc(size + sizeof(std::max_align_t));
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  // fetch_add returns the value from before the addition, so size is added again to get the
  // present total.
  const std::size_t now = g_held.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  // When the exchange fails, `peak` is reloaded with the current value. The loop ends once this
  // total is stored or another thread has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + sizeof(std::max_align_t);
}

// Steps back over the header to the address malloc gave, takes the stored size off the total and
// frees the block. Passing `at` itself to free would be invalid, since malloc never returned it.
void operator delete(void* at) noexcept {
  if (!at) return;
  void* block = static_cast<char*>(at) - sizeof(std::max_align_t);
  g_held.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

// The compiler may call this sized form. It must lead to the same code, as the block has the
// header either way, and the size comes from there.
void operator delete(void* at, std::size_t) noexcept { operator delete(at); }

namespace tandor::signal::message {
namespace {

using namespace std::string_literals;

// Profiles hold their avatar through a shared pointer, where null means none. An empty text is
// therefore different from no avatar.
std::shared_ptr<const std::string> avatar(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The ending shared by the unknown tag errors, with the tags in the order the decoder lists them.
// A new message type changes this text.
const std::string kTagList =
    "expected one of `authenticate`, `authenticated`, `host`, `hosting`, `join`, `streaminfo`, "
    "`watchroster`, `shareviewerprofile`, `viewerjoined`, `viewerleft`, `sdp`, `ice`, `error`";

// A pair that must hold in both directions: the signal encodes to exactly this text, and the text
// decodes to an equal signal.
struct Encoding {
  Signal signal;
  std::string text;
};

// Every variant with the bytes peers expect; each text also decodes back to its value.
TEST(SignalCodec, EncodesEveryVariantExactly) {
  const Encoding cases[] = {
      {Authenticate{.session = "to\"k\\en"}, R"({"type":"authenticate","session":"to\"k\\en"})"},
      {Authenticated{.name = "Zoë / ☃ 𝄞"}, "{\"type\":\"authenticated\",\"name\":\"Zoë / ☃ 𝄞\"}"},
      {Host{}, R"({"type":"host","visible_to":[]})"},
      {Host{.visible_to = {"a1", "b2"}}, R"({"type":"host","visible_to":["a1","b2"]})"},
      {Hosting{.code = "K7Q2"}, R"({"type":"hosting","code":"K7Q2","diagnostic_session":null})"},
      {Hosting{.code = "K7Q2", .diagnostic_session = "d-9"},
       R"({"type":"hosting","code":"K7Q2","diagnostic_session":"d-9"})"},
      {Join{.code = "K7Q2"}, R"({"type":"join","code":"K7Q2"})"},
      {Join{.code = "K7Q2", .watch_roster = true}, R"({"type":"join","code":"K7Q2","watch_roster":true})"},
      {StreamInfo{},
       R"({"type":"streaminfo","host_name":null,"host_id":null,"host_avatar":null,"diagnostic_session":null})"},
      {StreamInfo{.host_name = "a\b\f\n\r\t\x01\x1f\x7f"s + '\0', .host_id = "42", .host_avatar = "", .diagnostic_session = "d"},
       "{\"type\":\"streaminfo\",\"host_name\":\"a\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\",\"host_id\":\"42\","
       "\"host_avatar\":\"\",\"diagnostic_session\":\"d\"}"},
      {WatchRosterMessage{},
       R"({"type":"watchroster","roster":{"others":[],"can_share_profile":false,"sharing_profile":false}})"},
      {WatchRosterMessage{.roster = {.others = {std::nullopt, WatchProfile{.name = "Bo"},
                                                WatchProfile{.name = "Cy", .avatar = avatar("QUJD+/")}},
                                     .can_share_profile = true,
                                     .sharing_profile = false}},
       R"({"type":"watchroster","roster":{"others":[null,{"name":"Bo"},{"name":"Cy","avatar":"QUJD+/"}],)"
       R"("can_share_profile":true,"sharing_profile":false}})"},
      {ShareViewerProfile{.enabled = true}, R"({"type":"shareviewerprofile","enabled":true})"},
      {ShareViewerProfile{.enabled = false}, R"({"type":"shareviewerprofile","enabled":false})"},
      {ViewerJoined{.peer = "p1", .name = "Ann", .avatar_url = "https://cdn/a.png"},
       R"({"type":"viewerjoined","peer":"p1","name":"Ann","id":null,"avatar_url":"https://cdn/a.png"})"},
      {ViewerLeft{.peer = "p1"}, R"({"type":"viewerleft","peer":"p1"})"},
      {Sdp{.peer = "p1", .kind = "offer", .sdp = "v=0\r\ns=-\r\n"},
       R"({"type":"sdp","peer":"p1","kind":"offer","sdp":"v=0\r\ns=-\r\n"})"},
      {Ice{.peer = "", .mline = 4294967295, .candidate = "candidate:1 1 UDP 2 10.0.0.1 5000 typ host"},
       R"({"type":"ice","peer":"","mline":4294967295,"candidate":"candidate:1 1 UDP 2 10.0.0.1 5000 typ host"})"},
      {Error{.message = "bad message: missing field `type`"},
       R"({"type":"error","message":"bad message: missing field `type`"})"},
  };
  for (const Encoding& c : cases) {
    EXPECT_EQ(serialize_signal(c.signal), c.text);
    auto decoded = deserialize_signal(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << "\n" << decoded.error();
    // Compares values, and prints the decoded signal as text because a Signal has no readable form
    // of its own here.
    EXPECT_TRUE(*decoded == c.signal) << c.text << "\ndecoded as " << serialize_signal(*decoded);
  }
}

// The writer places the comma between the members, and a quote inside the text is escaped: a"b
// becomes "a\"b".
TEST(SignalCodec, OptionalStringFieldWritesNullWhenAbsent) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  write_json_optional_string_field(writer, "first", std::nullopt);
  write_json_optional_string_field(writer, "second", "a\"b");
  writer.end_object();
  EXPECT_EQ(out, R"({"first":null,"second":"a\"b"})");
}

// Works in one direction only: the text need not be what the encoder would write for `expected`.
struct Accepted {
  std::string text;
  Signal expected;
};

TEST(SignalCodec, DecodesWhatPeersMaySend) {
  // These texts differ from the encoder's own in order, spacing, escapes, extra members or form,
  // and must still give the expected value. In the array form of a roster, [[["Bo"]],true,true],
  // the first element is the list of others, whose one profile is itself an array holding a name,
  // and the two flags follow.
  const Accepted cases[] = {
      // The tag may stand anywhere; undeclared members are ignored whatever they hold.
      {R"({"code":"K7Q2","type":"join"})", Join{.code = "K7Q2"}},
      {R"({"extra":{"a":[1,{"b":null}],"c":-2.5},"peer":"p","type":"viewerleft"})", ViewerLeft{.peer = "p"}},
      {R"({"type":"viewerleft","peer":"p","x":1,"x":"again"})", ViewerLeft{.peer = "p"}},
      // Members with a default may be left out, or given as null where they are optional texts.
      {R"({"type":"host"})", Host{}},
      {R"({"type":"streaminfo"})", StreamInfo{}},
      {R"({"type":"streaminfo","host_name":null,"host_id":"7"})", StreamInfo{.host_id = "7"}},
      {R"({"type":"hosting","code":"A","diagnostic_session":null})", Hosting{.code = "A"}},
      {R"({"type":"sdp","kind":"answer","sdp":"v=0"})", Sdp{.kind = "answer", .sdp = "v=0"}},
      {R"({"type":"ice","mline":0,"candidate":"c"})", Ice{.candidate = "c"}},
      {R"({"type":"viewerjoined","peer":"p","id":null})", ViewerJoined{.peer = "p"}},
      {R"({"type":"authenticate","session":""})", Authenticate{}},
      // Array form: members by position, trailing defaults may be left out.
      {R"(["host"])", Host{}},
      {R"(["streaminfo"])", StreamInfo{}},
      {R"(["hosting","A"])", Hosting{.code = "A"}},
      {R"(["viewerleft","p"])", ViewerLeft{.peer = "p"}},
      {R"(["ice","p",7,"c"])", Ice{.peer = "p", .mline = 7, .candidate = "c"}},
      {R"(["join","A",true])", Join{.code = "A", .watch_roster = true}},
      // Rosters: null slots stay in place, profiles in both forms, avatar null or left out.
      {R"({"type":"watchroster","roster":{"others":[null,{"name":"Bo"},["Cy","QUJD"],{"name":"Di","avatar":null}],)"
       R"("can_share_profile":false,"sharing_profile":true}})",
       WatchRosterMessage{.roster = {.others = {std::nullopt, WatchProfile{.name = "Bo"},
                                                WatchProfile{.name = "Cy", .avatar = avatar("QUJD")},
                                                WatchProfile{.name = "Di"}},
                                     .sharing_profile = true}}},
      {R"({"type":"watchroster","roster":[[["Bo"]],true,true]})",
       WatchRosterMessage{.roster = {.others = {WatchProfile{.name = "Bo"}}, .can_share_profile = true, .sharing_profile = true}}},
      {R"(["watchroster",{"sharing_profile":true,"others":[],"can_share_profile":false,"x":[]}])",
       WatchRosterMessage{.roster = {.sharing_profile = true}}},
      // Keys, tags and values mean the same escaped as written plainly.
      {R"({"t\u0079pe":"vi\u0065werleft","pe\u0065r":"\u00e9\ud834\udd1e\/\n"})", ViewerLeft{.peer = "é𝄞/\n"}},
      // Whitespace around the value, line feeds after it included.
      {" \t\r\n{ \"type\" : \"error\" ,\n \"message\" : \"m\" }\n\n\r\t ", Error{.message = "m"}},
  };
  for (const Accepted& c : cases) {
    auto decoded = deserialize_signal(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << "\n" << decoded.error();
    EXPECT_TRUE(*decoded == c.expected) << c.text << "\ndecoded as " << serialize_signal(*decoded);
  }
}

// `error` is the complete message, position included where there is one.
struct Rejected {
  std::string text;
  std::string error;
};

// Shared by the rejection tests. The assertion ends this function at the first text that is
// wrongly accepted, since there would be no error to compare; a wrong message lets the remaining
// cases run.
void expect_rejections(std::span<const Rejected> cases) {
  for (const Rejected& c : cases) {
    auto decoded = deserialize_signal(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text << "\ndecoded as " << serialize_signal(*decoded);
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

// Problems found while reading the text: reported in text order, with their position.
TEST(SignalCodec, RejectsFramesWhileReadingWithPosition) {
  // Columns count from 1 and name the last character read. In {"type":"Join"} the tag fills
  // columns 9 to 14, so the error says 14, at the closing quote. A line feed starts a new line and
  // the column count again. For a second `type` the error is at the end of its key, column 21,
  // before its value is looked at.
  const Rejected cases[] = {
      {R"({"type":"Join","code":"A"})", "unknown variant `Join`, " + kTagList + " at line 1 column 14"},
      {R"({"type":"ice "})", "unknown variant `ice `, " + kTagList + " at line 1 column 14"},
      {"{\n  \"type\": \"Join\"\n}", "unknown variant `Join`, " + kTagList + " at line 2 column 16"},
      {R"({"type":"a\nb"})", "unknown variant `a\nb`, " + kTagList + " at line 1 column 14"},
      {R"({"type":7,"code":"A"})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":-0})", "invalid type: floating point `-0.0`, expected variant identifier at line 1 column 10"},
      {R"({"type":{"x":[}})", "invalid type: map, expected variant identifier at line 1 column 9"},
      {R"([["host"]])", "invalid type: sequence, expected variant identifier at line 1 column 2"},
      // A second tag is refused at its key, even naming the same variant, before what follows.
      {R"({"type":"join","type":"join","code":"A"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"host","type":"join",])", "duplicate field `type` at line 1 column 21"},
      {R"({"code":"A"})", "missing field `type` at line 1 column 12"},
      {R"({"code":5} )", "missing field `type` at line 1 column 10"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"("join")", R"(invalid type: string "join", expected internally tagged enum Signal at line 1 column 6)"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Signal at line 1 column 1"},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Signal at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Signal at line 1 column 4"},
      {" false", "invalid type: boolean `false`, expected internally tagged enum Signal at line 1 column 6"},
      {"null", "invalid type: null, expected internally tagged enum Signal at line 1 column 4"},
      // Malformed JSON comes before any problem with the members.
      {R"({"type":"join","extra":[1,]})", "trailing comma at line 1 column 27"},
      {R"({"type":"join","code":"A","code":"B",})", "trailing comma at line 1 column 38"},
      {R"({"type":"join","code":"A")", "EOF while parsing an object at line 1 column 25"},
      // Text after the value.
      {R"({"type":"error","message":"m"}{"type":"error","message":"m"})", "trailing characters at line 1 column 31"},
      {"{\"type\":\"error\",\"message\":\"m\"}\n x", "trailing characters at line 2 column 2"},
  };
  expect_rejections(cases);
}

// Problems with the held members: no position, and trailing text is not looked at first.
TEST(SignalCodec, RejectsMembersWithoutPosition) {
  // Here the JSON could be read and a member does not fit. The order of checks is visible:
  // {"type":"join"} followed by text reports the missing `code`, not the text. Numbers keep the
  // kind they were read as. 1e2 is floating point and shown as 100.0, -0 is floating point too,
  // and 18446744073709551616, one more than 64 bits can hold, becomes floating point, while
  // 4294967296 is still an integer and is refused for its range.
  const Rejected cases[] = {
      {R"({"type":"join","code":"A","code":"B"})", "duplicate field `code`"},
      {R"({"type":"viewerleft","peer":"p","peer":"p"})", "duplicate field `peer`"},
      {R"({"type":"hosting","code":"A","diagnostic_session":null,"diagnostic_session":"d"})",
       "duplicate field `diagnostic_session`"},
      {R"({"type":"join"} trailing)", "missing field `code`"},
      {R"({"type":"join","code":"A","watch_roster":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"join","code":"A","watch_roster":"a\"b\\c\n"})",
       R"(invalid type: string "a\"b\\c\n", expected a boolean)"},
      {R"({"type":"shareviewerprofile","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"shareviewerprofile"})", "missing field `enabled`"},
      {R"({"type":"host","visible_to":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"host","visible_to":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"viewerleft","peer":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"viewerleft","peer":{"x":1}})", "invalid type: map, expected a string"},
      {R"({"type":"viewerleft","peer":[1]})", "invalid type: sequence, expected a string"},
      {R"({"type":"error","message":null})", "invalid type: null, expected a string"},
      {R"({"type":"streaminfo","host_name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"viewerleft"})", "missing field `peer`"},
      {R"({"type":"viewerjoined","name":"n"})", "missing field `peer`"},
      {R"({"type":"authenticate"})", "missing field `session`"},
      {R"({"type":"sdp","peer":"p","kind":"offer"})", "missing field `sdp`"},
      {R"({"type":"sdp","peer":"p"})", "missing field `kind`"},
      {R"({"type":"ice","peer":"p"})", "missing field `mline`"},
      // A wrong kind is reported before a member missing after it.
      {R"({"type":"ice","mline":"0"})", R"(invalid type: string "0", expected u32)"},
      {R"({"type":"ice","mline":-1,"candidate":"c"})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"ice","mline":4294967296,"candidate":"c"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"ice","mline":1.0,"candidate":"c"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"ice","mline":1e2,"candidate":"c"})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"type":"ice","mline":-0,"candidate":"c"})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"type":"ice","mline":18446744073709551616,"candidate":"c"})",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
  };
  expect_rejections(cases);
}

TEST(SignalCodec, RejectsArrayFormsOfTheWrongLength) {
  // Lengths leave out the tag, so ["viewerleft","p","q"] has length 2. When elements are missing,
  // the length is the position of the first required member not found: ["sdp"] gives 1, because
  // the absent `peer` has a default and is counted before `kind` fails. The last case is refused
  // for the type of its element before the length matters.
  const Rejected cases[] = {
      {R"(["viewerleft","p","q"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ice","p",1,"c","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["streaminfo",null,null,null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      // A defaulted member before the first missing required one still counts.
      {R"(["sdp"])", "invalid length 1, expected struct variant Signal::Sdp with 3 elements"},
      {R"(["sdp","p"])", "invalid length 1, expected struct variant Signal::Sdp with 3 elements"},
      {R"(["sdp","p","offer"])", "invalid length 2, expected struct variant Signal::Sdp with 3 elements"},
      {R"(["ice","p"])", "invalid length 1, expected struct variant Signal::Ice with 3 elements"},
      {R"(["authenticate"])", "invalid length 0, expected struct variant Signal::Authenticate with 1 element"},
      {R"(["authenticated"])", "invalid length 0, expected struct variant Signal::Authenticated with 1 element"},
      {R"(["hosting"])", "invalid length 0, expected struct variant Signal::Hosting with 2 elements"},
      {R"(["join"])", "invalid length 0, expected struct variant Signal::Join with 2 elements"},
      {R"(["watchroster"])", "invalid length 0, expected struct variant Signal::WatchRoster with 1 element"},
      {R"(["shareviewerprofile"])",
       "invalid length 0, expected struct variant Signal::ShareViewerProfile with 1 element"},
      {R"(["viewerjoined"])", "invalid length 0, expected struct variant Signal::ViewerJoined with 4 elements"},
      {R"(["viewerleft"])", "invalid length 0, expected struct variant Signal::ViewerLeft with 1 element"},
      {R"(["error"])", "invalid length 0, expected struct variant Signal::Error with 1 element"},
      {R"(["host","a"])", R"(invalid type: string "a", expected a sequence)"},
  };
  expect_rejections(cases);
}

TEST(SignalCodec, RejectsBadRosters) {
  // Puts any text in the place of the roster, valid JSON or not.
  auto roster = [](std::string json) { return R"({"type":"watchroster","roster":)" + json + "}"; };
  // Both flags are given and valid, so an error can come from nothing but the list under test.
  auto others = [&](std::string json) {
    return roster(R"({"others":)" + json + R"(,"can_share_profile":true,"sharing_profile":true})");
  };
  // Rosters and profiles follow the same rules as messages, in object and array form. In [null,[]]
  // the null slot is accepted, and the error belongs to the empty profile after it.
  const Rejected cases[] = {
      {roster("5"), "invalid type: integer `5`, expected struct WatchRoster"},
      {roster("null"), "invalid type: null, expected struct WatchRoster"},
      {roster("{}"), "missing field `others`"},
      {roster(R"({"others":[],"can_share_profile":true})"), "missing field `sharing_profile`"},
      {roster(R"({"others":[],"can_share_profile":null,"sharing_profile":true})"),
       "invalid type: null, expected a boolean"},
      {roster(R"({"others":[],"others":[],"can_share_profile":true,"sharing_profile":true})"),
       "duplicate field `others`"},
      {roster("[[],true]"), "invalid length 2, expected struct WatchRoster with 3 elements"},
      {roster("[[],true,false,1]"), "invalid length 4, expected 3 elements in sequence"},
      {others("null"), "invalid type: null, expected a sequence"},
      {others("[5]"), "invalid type: integer `5`, expected struct WatchProfile"},
      {others("[null,[]]"), "invalid length 0, expected struct WatchProfile with 2 elements"},
      {others(R"([["a","b","c"]])"), "invalid length 3, expected 2 elements in sequence"},
      {others(R"([{"avatar":"x"}])"), "missing field `name`"},
      {others(R"([{"name":"a","avatar":1}])"), "invalid type: integer `1`, expected a string"},
      {others(R"([{"name":"a","name":"b"}])"), "duplicate field `name`"},
  };
  expect_rejections(cases);
}

// The reader's depth budget covers the whole frame, the outermost object included.
TEST(SignalCodec, NestsUpTo127Levels) {
  // `levels` counts the outer object, so one array fewer is opened: nested(127) holds 126 arrays
  // inside the object. The text before the first bracket is 19 characters long.
  auto nested = [](std::size_t levels) {
    return R"({"type":"host","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  auto deepest_allowed = deserialize_signal(nested(127));
  ASSERT_TRUE(deepest_allowed.has_value()) << deepest_allowed.error();
  // The deep member belongs to no message, so it is read through, counted for depth and then
  // dropped, leaving a plain Host.
  EXPECT_TRUE(*deepest_allowed == Signal(Host{}));

  // The 128th level opens at column 19 + 127.
  auto too_deep = deserialize_signal(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  // The object is level 1, so level 128 is the 127th bracket, at column 19 + 127 = 146.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 146");

  // The array form has the same budget. The outer array is level 1 and ["host", takes 8
  // characters, so the 127th inner bracket stands at column 8 + 127 = 135.
  auto too_deep_array = deserialize_signal(R"(["host",)" + std::string(127, '[') + std::string(127, ']') + "]");
  ASSERT_FALSE(too_deep_array.has_value());
  EXPECT_EQ(too_deep_array.error(), "recursion limit exceeded at line 1 column 135");
}

// Makes signals of every variant with random contents. All choices are drawn from one engine in a
// fixed order, so the same seed gives the same signals again with the same standard library.
class RandomSignals {
 public:
  explicit RandomSignals(std::uint32_t seed) : engine_(seed) {}

  Signal next() {
    // Both ends are included, which gives 13 equally likely cases, with 12 falling to the default.
    // A new variant needs its own case and a higher upper end, or it is never made.
    switch (pick(0, 12)) {
      case 0: return Authenticate{.session = text()};
      case 1: return Authenticated{.name = text()};
      case 2: return Host{.visible_to = texts()};
      case 3: return Hosting{.code = text(), .diagnostic_session = optional_text()};
      case 4: return Join{.code = text(), .watch_roster = coin()};
      case 5:
        // Braced initializers are evaluated from left to right, which keeps the draws, and so the
        // signals, repeatable.
        return StreamInfo{.host_name = optional_text(),
                          .host_id = optional_text(),
                          .host_avatar = optional_text(),
                          .diagnostic_session = optional_text()};
      case 6: return WatchRosterMessage{.roster = roster()};
      case 7: return ShareViewerProfile{.enabled = coin()};
      case 8:
        return ViewerJoined{.peer = text(), .name = optional_text(), .id = optional_text(), .avatar_url = optional_text()};
      case 9: return ViewerLeft{.peer = text()};
      case 10: return Sdp{.peer = text(), .kind = text(), .sdp = text()};
      case 11:
        // A distribution without arguments covers the whole range of the type, so large values up
        // to 4294967295 can occur too.
        return Ice{.peer = text(), .mline = std::uniform_int_distribution<std::uint32_t>()(engine_), .candidate = text()};
      default: return Error{.message = text()};
    }
  }

 private:
  // Includes both `low` and `high`. The engine is the only state kept between calls.
  std::uint32_t pick(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine_);
  }
  bool coin() { return pick(0, 1) == 1; }

  // Weighted toward what needs escaping or spans several bytes.
  char32_t code_point() {
    // Six groups with equal chances, however many characters each has. A draw over all of Unicode
    // would almost never give a quote or a control character.
    switch (pick(0, 5)) {
      case 0: return pick(0, 0x1f);
      // The literal holds four characters, a quote, a backslash, a slash and 0x7f, at indexes 0 to
      // 3.
      case 1: return U"\"\\/\x7f"[pick(0, 3)];
      case 2: return pick(0x20, 0x7e);
      case 3: return pick(0x80, 0x7ff);
      case 4: {
        char32_t c = pick(0x800, 0xffff);
        // This range contains the surrogates, which are no characters of their own and have no
        // valid UTF-8 form. They are replaced, as the decoder could not give them back: 0xd800
        // becomes U+FFFD.
        return c >= 0xd800 && c <= 0xdfff ? U'\ufffd' : c;
      }
      default: return pick(0x10000, 0x10ffff);
    }
  }

  std::string text() {
    std::string out;
    // Up to 12 code points, so at most 48 bytes. Zero is possible and gives an empty text.
    for (std::uint32_t n = pick(0, 12); n > 0; --n) unicode::append_utf8(out, code_point());
    return out;
  }

  std::optional<std::string> optional_text() {
    // Absent half of the time. A present text may still be empty, and the round trip must keep the
    // two apart.
    if (coin()) return std::nullopt;
    return text();
  }

  std::vector<std::string> texts() {
    // The number of texts is drawn first, from none to four, and each is then filled in place.
    std::vector<std::string> out(pick(0, 4));
    for (std::string& t : out) t = text();
    return out;
  }

  WatchRoster roster() {
    WatchRoster out{.can_share_profile = coin(), .sharing_profile = coin()};
    for (std::uint32_t n = pick(0, 4); n > 0; --n) {
      // A null slot is a viewer without a profile. It has to keep its place in the list, so nulls
      // and profiles are mixed.
      if (coin()) {
        out.others.emplace_back(std::nullopt);
      } else {
        // The decoded avatar is a different string object, so the round trip holds only if the
        // comparison looks at the text and not at the pointers.
        out.others.push_back(WatchProfile{.name = text(), .avatar = coin() ? avatar(text()) : nullptr});
      }
    }
    return out;
  }

  std::mt19937 engine_;
};

TEST(SignalCodec, RandomValuesSurviveTheRoundTrip) {
  // The fixed seed makes a failure appear again in the next run.
  RandomSignals random(20240611);
  for (int i = 0; i < 5000; ++i) {
    Signal signal = random.next();
    std::string text = serialize_signal(signal);
    auto decoded = deserialize_signal(text);
    ASSERT_TRUE(decoded.has_value()) << text << "\n" << decoded.error();
    // Fatal, so the first signal that does not survive ends the test and a single text is printed
    // instead of thousands.
    ASSERT_TRUE(*decoded == signal) << text << "\ndecoded as " << serialize_signal(*decoded);
  }
}

// A peer decides what a frame holds; members no message has are passed over, not kept.
TEST(SignalCodec, UnknownMembersCostLittleMemory) {
  // The frame comes to 60,044 bytes: 11 before the list, 30,000 times "0," and 33 for the last
  // zero and the rest. The unknown member stands before the tag, so it is met before the kind of
  // message is known.
  std::string frame = R"({"future":[)";
  for (int i = 0; i < 30'000; ++i) frame += "0,";
  frame += R"(0],"type":"join","code":"ABC234"})";
  // The peak is set back after the frame is built. Its bytes thus belong to the starting point,
  // and `used` counts what decoding adds on top.
  g_peak = g_held.load();
  const std::size_t before = g_peak.load();
  auto decoded = deserialize_signal(frame);
  // Taken before the checks below, since they may allocate too.
  const std::size_t used = g_peak.load() - before;
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(std::get<Join>(*decoded).code, "ABC234");
  // The limit is 240,176 bytes, about 8 for each zero in the list. Keeping even a 16-byte value
  // for each would take some 480,000 and fail.
  EXPECT_LT(used, 4 * frame.size()) << used << " bytes for a frame of " << frame.size();
}

TEST(SignalCodec, AnUnknownTagIsQuotedShort) {
  // The tag is 5000 letters and an é, all of it chosen by the sender. An error that repeated it
  // whole would grow with the frame.
  auto decoded = deserialize_signal(R"({"type":")" + std::string(5000, 'x') + "\u00e9" + R"("})");
  ASSERT_FALSE(decoded);
  // Leaves room for the 64 letters kept, the list of tags and the position, but not for the whole
  // tag.
  EXPECT_LT(decoded.error().size(), 600u) << decoded.error().size();
  // After 64 letters an ellipsis takes the place of the rest, inside the quotes. The position that
  // follows the list is not compared.
  EXPECT_EQ(decoded.error().rfind("unknown variant `" + std::string(64, 'x') + "…`, " + kTagList, 0), 0u);
}

}  // namespace
}  // namespace tandor::signal::message
