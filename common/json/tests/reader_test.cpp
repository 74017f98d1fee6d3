/*
 * Pins down what reading a JSON text gives: number kinds, decoded strings, member order, the
 * nesting budget and error texts compared byte for byte with their line and column. The earlier
 * tests mostly run tables of texts through parse(), while the later ones drive a Reader by hand.
 * Those follow the order it needs: begin a container, ask for the next key or element, read or
 * skip its value, and repeat until the container reports its end, with finish() last.
 */
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json/tests/print_value.hpp"

namespace tandor::json {
namespace {

// Folds both outcomes into one string, so a text that is accepted by mistake shows up as "parsed"
// beside the error that was expected.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  if (value) return "parsed";
  return value.error().to_string();
}

// Depth 2 gives `[[]]`. The opening brackets fill the first columns, so the column of a refused
// bracket is also its level.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost key needs a value, hence the null: depth 2 gives `{"a":{"a":null}}`.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "null";
  return text + std::string(depth, '}');
}

TEST(JsonNumbers, KindsAndBoundaries) {
  struct Case {
    std::string_view text;
    Value expected;
  };
  // Whole numbers are unsigned up to 2^64 - 1 and, when negative, signed down to -2^63; one step
  // past either end turns floating. A fraction or an exponent makes a number floating even if its
  // value is whole, as in 1e2. Negative zero is floating too, since no integer can hold its sign.
  const Case cases[] = {
      {"0", Value::unsigned_integer(0)},
      {"18446744073709551615", Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value::floating(18446744073709551616.0)},
      {"-9223372036854775808", Value::signed_integer(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value::floating(-9223372036854775809.0)},
      {"-0", Value::floating(-0.0)},
      {"-17", Value::signed_integer(-17)},
      {"1.0", Value::floating(1.0)},
      {"1e2", Value::floating(100.0)},
      {"1E+2", Value::floating(100.0)},
      {"-2.5e-3", Value::floating(-0.0025)},
      {"0.1", Value::floating(0.1)},
      {"1e-400", Value::floating(0.0)},
      {"1.7976931348623157e308", Value::floating(std::numeric_limits<double>::max())},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().to_string();
    // The kind is compared by itself so that a 1.0 read as the integer 1 is reported as a wrong
    // kind.
    EXPECT_EQ(value->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
  }
  // Floating comparison takes -0.0 and 0.0 as equal, so the sign that must survive the underflow
  // is checked on its own.
  EXPECT_TRUE(std::signbit(parse("-1e-400")->as_floating()));
}

TEST(JsonSyntax, MalformedTextsFailWithTheirPlace) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1 and name the offending character, or the last one when the text ran out,
  // which makes column 0 for an empty text. In `01` the second digit is at fault, column 2, while
  // in `0x10` the 0 is a complete number and the x is already trailing. A number out of range is
  // placed at its last digit: column 7 in `[-1e400]`.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "invalid literal at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\f1", "expected value at line 1 column 1"},         // form feed is no JSON whitespace
      {"\xc2\xa0" "1", "expected value at line 1 column 1"},  // nor is a no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonSyntax, AcceptsTheFourWhitespaceCharacters) {
  auto value = parse(" \t\r\n[ 1 ,\n\t2 ] \r\n");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value::array({Value::unsigned_integer(1), Value::unsigned_integer(2)}));
}

TEST(JsonPositions, ErrorsOnLaterLines) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"{\n  \"a\": [1,\n    2,,\n  ]\n}", "expected value at line 3 column 7"},
      {"[\n1,\n", "EOF while parsing a value at line 2 column 3"},
      {"{\"a\": 1}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\"ok\",\n \"bad\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 6"},
      {"[\r\n  \"a\"\r\n  \"b\"]", "expected `,` or `]` at line 3 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonPositions, ValuesAndKeysKnowWhereTheyEnded) {
  auto value = parse("{\n  \"k\": [true, 10]\n}");
  ASSERT_TRUE(value);
  // A value is placed at its last character. In the line `  "k": [true, 10]` the key's closing
  // quote is column 5, the e of true column 12, the 0 of 10 column 16 and the bracket column 17.
  EXPECT_EQ(value->position(), (Position{3, 1}));
  const Member& member = value->as_object().at(0);
  EXPECT_EQ(member.key_position, (Position{2, 5}));
  EXPECT_EQ(member.value.position(), (Position{2, 17}));
  EXPECT_EQ(member.value.as_array().at(0).position(), (Position{2, 12}));
  EXPECT_EQ(member.value.as_array().at(1).position(), (Position{2, 16}));
}

TEST(JsonStrings, Escapes) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // The surrogate pair joins as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. The
  // expected text with a zero byte needs its length given, because a plain literal would end at
  // that byte. The byte 0x7F lies outside the refused control range and may stand raw.
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("caf\u00e9")", "caf\xc3\xa9"},
      {R"("\u00E9")", "\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"raw \xc3\xa9 \xf0\x9f\x98\x80 \x7f\"", "raw \xc3\xa9 \xf0\x9f\x98\x80 \x7f"},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().to_string();
    EXPECT_EQ(value->as_string(), c.expected) << c.text;
  }
}

TEST(JsonStrings, BadEscapesBytesAndControlCharacters) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A high surrogate must be followed at once by an escaped low one, and the column tells how far
  // that got: the closing quote in column 8, the n of the wrong escape in column 9, or the last
  // hex digit of the wrong code in column 13. A low surrogate by itself fails at its own last
  // digit, column 7. Bad UTF-8 is placed at the first byte of the faulty sequence, even when a
  // later byte is what breaks it.
  const Case cases[] = {
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\U00e9")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud83d")", "invalid unicode code point at line 1 column 8"},
      {R"("\ud83d\n")", "invalid unicode code point at line 1 column 9"},
      {R"("\ude00")", "invalid unicode code point at line 1 column 7"},
      {R"("\ud83d\u0041")", "invalid unicode code point at line 1 column 13"},
      {"\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},      // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // encoded surrogate
      {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},      // cut short
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\"k\xff\":1}", "invalid UTF-8 in string at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonObjects, KeepDocumentOrderAndDuplicates) {
  auto value = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value);
  const auto& members = value->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value, Value::unsigned_integer(3));
  // Of two equal keys find() gives the first, so the later 3 can only be reached through the
  // member list.
  EXPECT_EQ(*value->find("b"), Value::unsigned_integer(1));
  EXPECT_EQ(value->find("c"), nullptr);
}

// A budget of 128 leaves room for 127 containers open at once; the 128th opening character is
// refused where it stands.
TEST(JsonDepth, WholeReadsAccept127LevelsAndRefuse128) {
  EXPECT_EQ(parse_error(nested_arrays(127)), "parsed");
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_error(nested_objects(127)), "parsed");
  // Each level takes the five characters `{"a":`, so the 128th brace is in column 127 * 5 + 1 =
  // 636.
  EXPECT_EQ(parse_error(nested_objects(128)), "recursion limit exceeded at line 1 column 636");
  // Closing a level gives its depth back: siblings at the deepest level are fine.
  EXPECT_EQ(parse_error("[" + nested_arrays(126) + "," + nested_arrays(126) + "]"), "parsed");
}

TEST(JsonDepth, StreamingSharesTheBudget) {
  std::string text = nested_objects(128);
  Reader reader(text);
  // Each round stops right after a key, where the next opening brace is the value awaited.
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(reader.begin_object()) << i;
    auto key = reader.next_key();
    ASSERT_TRUE(key && *key) << i;
  }
  auto refused = reader.begin_object();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");

  // Levels opened by the caller count against whole reads below them.
  auto stream_then_read = [](int streamed, int held) {
    std::string text = std::string(streamed, '[') + nested_arrays(held) + std::string(streamed, ']');
    Reader reader(text);
    for (int i = 0; i < streamed; ++i) {
      // next_element() has to come before each nested value, the first included. value_or(false)
      // treats a failure and an array that has ended alike.
      if (!reader.begin_array() || !reader.next_element().value_or(false)) return false;
    }
    return reader.read_value().has_value();
  };
  // 100 + 27 levels make 127 and fit, while 100 + 28 make 128 and do not, though both parts are
  // far below the limit by themselves.
  EXPECT_TRUE(stream_then_read(100, 27));
  EXPECT_FALSE(stream_then_read(100, 28));
}

TEST(JsonReader, StreamsAnObjectHoldingSomeValuesAndSkippingOthers) {
  Reader reader(R"(  {"type": "ice", "extra": {"x": [1, 2, {"y": null}]}, "n": -3}  )");
  EXPECT_EQ(reader.peek(), Token::Object);
  ASSERT_TRUE(reader.begin_object());

  auto key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->name, "type");
  // Two spaces and the brace come first, so the key's quotes stand in columns 4 and 9.
  EXPECT_EQ((*key)->position, (Position{1, 9}));
  EXPECT_EQ(reader.peek(), Token::String);
  EXPECT_EQ(*reader.read_value(), Value::string("ice"));

  key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->name, "extra");
  // The key's value must be consumed before next_key() is called again; one skip passes over all
  // the levels nested in it.
  ASSERT_TRUE(reader.skip_value());

  key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->name, "n");
  EXPECT_EQ(*reader.read_value(), Value::signed_integer(-3));

  key = reader.next_key();
  // A result has three outcomes: a failure, a key, or success holding nothing. This line rules out
  // the first and the next one shows the last, the end of the object.
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
  EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, StreamsArrayElements) {
  Reader reader(R"([1, "two", null])");
  ASSERT_TRUE(reader.begin_array());
  std::vector<Value> elements;
  while (true) {
    auto more = reader.next_element();
    // The failure is ruled out before the flag is read, because a failed result holds no flag to
    // read.
    ASSERT_TRUE(more);
    if (!*more) break;
    elements.push_back(*reader.read_value());
  }
  EXPECT_EQ(elements, (std::vector{Value::unsigned_integer(1), Value::string("two"), Value()}));
  EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, PeekTellsTheNextToken) {
  struct Case {
    std::string_view text;
    Token token;
  };
  // The first character after whitespace decides: a minus sign is enough for a number, and a
  // closing bracket starts no value.
  const Case cases[] = {
      {" null", Token::Null}, {"false", Token::Bool}, {"-1", Token::Number}, {"7", Token::Number},
      {"\"s\"", Token::String}, {"[", Token::Array}, {"{", Token::Object}, {" \n", Token::End},
      {"]", Token::Other}, {"x", Token::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(Reader(c.text).peek(), c.token) << c.text;
}

TEST(JsonReader, SkippingStillChecksTheText) {
  Reader reader(R"([1, {"a": "\x"}])");
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(reader.next_element().value_or(false));
  ASSERT_TRUE(reader.skip_value());
  ASSERT_TRUE(reader.next_element().value_or(false));
  // The bad escape lies inside an object nested in the array, and the error still points at the x
  // in column 13.
  auto skipped = reader.skip_value();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().to_string(), "invalid escape at line 1 column 13");
}

TEST(JsonReader, FinishAndCallerErrorsCarryTheCurrentPosition) {
  Reader reader("{\"a\": 5}\n  , ");
  ASSERT_TRUE(reader.read_value());
  // Reading stands just past the brace in column 8, on the line feed, which counts as column 9.
  EXPECT_EQ(reader.error("after the value").to_string(), "after the value at line 1 column 9");
  auto finished = reader.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), "trailing characters at line 2 column 3");
  EXPECT_EQ(reader.position(), (Position{2, 3}));
}

TEST(JsonParseError, NoSuffixWithoutALine) {
  EXPECT_EQ((ParseError{"missing field `id`", 0, 0}).to_string(), "missing field `id`");
  EXPECT_EQ((ParseError{"expected value", 4, 2}).to_error().full(), "expected value at line 4 column 2");
}

}  // namespace
}  // namespace tandor::json
