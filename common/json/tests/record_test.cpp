/*
 * Checks how RecordReader fills plain variables from parsed objects and arrays, and the exact text
 * and place of its failures. The table tests go through read_session(), which parses a text and
 * reads four declared fields into a Session; the others build their readers directly to try denied
 * keys, an optional field declared first and nested records. The field readers keep references to
 * local variables, so those are declared ahead of the reader that fills them.
 */
#include "common/json/record.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/tests/print_value.hpp"

namespace tandor::json {
namespace {

struct Session {
  std::string token;
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const Session&, const Session&) = default;
};

Parsed<Session> read_session(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  Session session;
  // The order of declaration matters: it decides which element fills which field in the array
  // form, and which of several missing fields is named.
  auto read = RecordReader("struct Session")
                  .required("token", into(session.token))
                  .required("id", into(session.id))
                  .required("name", into(session.name))
                  .optional("avatar_url", into(session.avatar_url))
                  .read(*value);
  // Fields stored before the failure are dropped with the local session; the caller gets the error
  // alone.
  if (!read) return std::unexpected(read.error());
  return session;
}

TEST(JsonRecord, ReadsBothForms) {
  struct Case {
    std::string_view text;
    Session expected;
  };
  // A missing avatar_url, a null one and an array of three elements all end in the same empty
  // optional. Keys match by exact case, so `Token` counts as unknown and its 5 is never tried as a
  // string.
  const Case cases[] = {
      {R"({"token":"t","id":"i","name":"n","avatar_url":"u"})", {"t", "i", "n", "u"}},
      {R"({"name":"n","id":"i","token":"t"})", {"t", "i", "n", std::nullopt}},
      {R"({"token":"t","id":"i","name":"n","avatar_url":null})", {"t", "i", "n", std::nullopt}},
      // Unknown keys are passed over with their values, even when repeated.
      {R"({"x":{"deep":[1,{}]},"token":"t","id":"i","x":2,"name":"n","Token":5})", {"t", "i", "n", std::nullopt}},
      {R"(["t","i","n"])", {"t", "i", "n", std::nullopt}},
      {R"(["t","i","n","u"])", {"t", "i", "n", "u"}},
      {R"(["t","i","n",null])", {"t", "i", "n", std::nullopt}},
  };
  for (const Case& c : cases) {
    auto session = read_session(c.text);
    ASSERT_TRUE(session) << c.text << ": " << session.error().to_string();
    EXPECT_EQ(*session, c.expected) << c.text;
  }
}

TEST(JsonRecord, DeniedUnknownFieldsFailAtTheirKey) {
  auto value = parse(R"({"a":"x","b":1})");
  ASSERT_TRUE(value);
  std::string a;
  // The member b is refused at its key's closing quote, column 12, without a look at its value. By
  // then the value of a has already been stored.
  auto read = RecordReader("struct Strict").required("a", into(a)).deny_unknown_fields().read(*value);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "unknown field `b`, expected `a` at line 1 column 12");
}

TEST(JsonRecord, FailuresNameTheFieldAndItsPlace) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A repeated key is placed at its closing quote, a value of the wrong type at its own end, and a
  // missing field or wrong count at the end of the record. In `{"token":5,...` the 5 is column 10;
  // in `{"token":"t"}` both id and name are missing, and id is named as the one declared first, at
  // the brace in column 13.
  const Case cases[] = {
      {R"({"token":"t","id":"i","name":"n","token":"u"})", "duplicate field `token` at line 1 column 40"},
      // The first value being null does not make the second one welcome.
      {R"({"avatar_url":null,"avatar_url":"u"})", "duplicate field `avatar_url` at line 1 column 31"},
      // A repeat is refused where it is met, before fields still missing are looked for.
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"Token":"t","id":"i","name":"n"})", "missing field `token` at line 1 column 33"},
      {"{\"name\":\"n\"\n}", "missing field `token` at line 2 column 1"},
      {R"({"token":"t"})", "missing field `id` at line 1 column 13"},
      {R"({"token":5,"id":"i","name":"n"})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"token":"t","id":"i","name":"n","avatar_url":[]})",
       "invalid type: sequence, expected a string at line 1 column 48"},
      {R"([])", "invalid length 0, expected struct Session with 4 elements at line 1 column 2"},
      {R"(["t"])", "invalid length 1, expected struct Session with 4 elements at line 1 column 5"},
      {R"(["t","i","n","u","v"])", "invalid length 5, expected 4 elements in sequence at line 1 column 21"},
      {R"(["t",1,"n"])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"("session")", "invalid type: string \"session\", expected struct Session at line 1 column 9"},
      {R"(null)", "invalid type: null, expected struct Session at line 1 column 4"},
      {R"(7)", "invalid type: integer `7`, expected struct Session at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto session = read_session(c.text);
    ASSERT_FALSE(session) << c.text;
    EXPECT_EQ(session.error().to_string(), c.error) << c.text;
  }
}

TEST(JsonRecord, ArrayFormCountsAndSingularWording) {
  // One field: the wording is singular.
  std::string peer;
  RecordReader ping("struct Ping");
  ping.required("peer", into(peer));
  EXPECT_EQ(ping.read(*parse("[]")).error().message, "invalid length 0, expected struct Ping with 1 element");
  EXPECT_EQ(ping.read(*parse(R"(["a","b"])")).error().message, "invalid length 2, expected 1 element in sequence");

  // A short array reports the place of the first field without a default, not how many
  // elements were given.
  std::optional<std::string> peer_id;
  std::string kind;
  std::string sdp;
  RecordReader offer("struct variant Offer");
  offer.optional("peer", into(peer_id)).required("kind", into(kind)).required("sdp", into(sdp));
  // Field 0, the optional peer, may be absent, so the first failure is kind at index 1 although no
  // element was given.
  EXPECT_EQ(offer.read(*parse("[]")).error().message,
            "invalid length 1, expected struct variant Offer with 3 elements");
  // Here the index of sdp and the number of elements given happen to be the same, 2.
  EXPECT_EQ(offer.read(*parse(R"(["p","k"])")).error().message,
            "invalid length 2, expected struct variant Offer with 3 elements");
  // The null holds peer's place, so that kind and sdp stay at indexes 1 and 2.
  ASSERT_TRUE(offer.read(*parse(R"([null,"k","s"])")));
  EXPECT_EQ(kind, "k");
  EXPECT_EQ(sdp, "s");
}

TEST(JsonRecord, HeldMembersAndNestedRecords) {
  // A caller that has read some members itself hands over the rest and the object's end.
  auto value = parse(R"({"type":"profile","name":"Ann","avatar":null,"other":{"name":"Bo","avatar":"b.png"}})");
  ASSERT_TRUE(value);
  // Starts at the second member, past `type`. The span only points into value, which must
  // therefore stay alive until the read is done.
  std::span<const Member> rest(value->as_object().begin() + 1, value->as_object().end());

  std::string name;
  std::optional<std::string> avatar;
  std::string other_name;
  std::optional<std::string> other_avatar;
  RecordReader other("struct Profile");
  other.required("name", into(other_name)).optional("avatar", into(other_avatar));
  RecordReader profile("struct Profile");
  // Any callable of the right shape can serve as a field reader, so the nested object goes to a
  // second RecordReader, and its failure comes back up unchanged.
  profile.required("name", into(name))
      .optional("avatar", into(avatar))
      .optional("other", [&](const Value& v) { return other.read(v); });

  // The span does not know where its object ended, so that place is passed along for reporting a
  // missing field.
  ASSERT_TRUE(profile.read_members(rest, value->position()));
  EXPECT_EQ(name, "Ann");
  EXPECT_EQ(avatar, std::nullopt);
  EXPECT_EQ(other_name, "Bo");
  EXPECT_EQ(other_avatar, "b.png");

  // The nested object lacks its name, so the failure is placed at the inner closing brace, column
  // 36, and not at the outer one in column 37.
  auto nested_failure = profile.read(*parse(R"({"name":"Ann","other":{"avatar":"x"}})"));
  ASSERT_FALSE(nested_failure);
  EXPECT_EQ(nested_failure.error().to_string(), "missing field `name` at line 1 column 36");
}

}  // namespace
}  // namespace tandor::json
