/*
 * Checks the writer's exact output in compact and pretty layout, and in several tests parses it
 * again to see that the same value comes back. Output is compared as whole strings, so a change in
 * a comma, a space or an escape fails a test.
 */
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/json/reader.hpp"
#include "common/json/tests/print_value.hpp"

namespace tandor::json {

namespace {

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // The string of control characters is given its length, 5, because it starts with a zero byte
  // and would otherwise end there. The slash, \x7f and the UTF-8 bytes are expected to pass
  // through unescaped.
  const Case cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1a\x1f", 5), R"("\u0000\u0001\u000b\u001a\u001f")"},
      {"a/b \x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "\"a/b \x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    // Starting from text that is already there shows that the function appends and does not
    // replace.
    std::string out = "prefix:";
    write_json_string(out, c.text);
    EXPECT_EQ(out, "prefix:" + std::string(c.expected));
    // Whatever is escaped reads back as the same text.
    EXPECT_EQ(parse(c.expected)->as_string(), c.text);
  }
}

TEST(JsonWriter, DoublesShortestAndReadBackAsFloating) {
  struct Case {
    double value;
    std::string_view expected;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e300, "1e+300"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer(out).floating(c.value);
    EXPECT_EQ(out, c.expected);
    auto back = parse(out);
    // The kind is checked as well as success: 1.0 written as 1 would still parse, but as an
    // integer.
    ASSERT_TRUE(back && back->is_floating()) << out;
    // Bits are compared because -0.0 == 0.0 holds for doubles, so a lost sign would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_floating()), std::bit_cast<std::uint64_t>(c.value)) << out;
  }
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    // The 1.5 after the null shows that a replaced number still counts as an element and gets its
    // comma.
    Writer(out).begin_array().floating(d).floating(1.5).end_array();
    EXPECT_EQ(out, "[null,1.5]");
  }
}

TEST(JsonWriter, CompactInsertsCommasAndNoWhitespace) {
  std::string out;
  Writer writer(out);
  // The value after "d" keeps its inner spaces because raw text is copied as it is. It still
  // counts as one value, so the comma before "e" appears.
  writer.begin_object()
      .key("a").unsigned_integer(std::numeric_limits<std::uint64_t>::max())
      .key("b").begin_array()
          .signed_integer(std::numeric_limits<std::int64_t>::min()).string("x").null().boolean(true).boolean(false)
      .end_array()
      .key("c").begin_object().end_object()
      .key("d").raw(R"({"pre": [1, 2]})")
      .key("e").begin_array().raw("1").raw("2").end_array()
      .end_object();
  EXPECT_EQ(out, R"({"a":18446744073709551615,"b":[-9223372036854775808,"x",null,true,false],"c":{},)"
                 R"("d":{"pre": [1, 2]},"e":[1,2]})");
}

TEST(JsonWriter, PrettyIsTwoSpaceIndented) {
  auto value = parse(R"({"a":1,"b":[1,{"c":[]},{},"s"],"d":{"e":{"f":null}},"g":[]})");
  ASSERT_TRUE(value);
  // Empty containers close on the line they open, at any depth, as "c", "g" and the lone {} show.
  EXPECT_EQ(to_json(*value, Layout::Pretty),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    },\n"
            "    {},\n"
            "    \"s\"\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": {\n"
            "      \"f\": null\n"
            "    }\n"
            "  },\n"
            "  \"g\": []\n"
            "}");
  EXPECT_EQ(to_json(Value::object(), Layout::Pretty), "{}");
  EXPECT_EQ(to_json(Value::array(), Layout::Pretty), "[]");
  EXPECT_EQ(to_json(Value::string("top"), Layout::Pretty), "\"top\"");
}

TEST(JsonWriter, ValuesRoundTripInBothLayouts) {
  // The key "b" appears twice on purpose: both members and their order must survive. The integers
  // use the kinds the reader gives, Unsigned for 0 and Signed for -7, since a Signed 7 would come
  // back Unsigned and compare unequal.
  auto value = Value::object({
      {"b", Value::array({Value::unsigned_integer(0), Value::signed_integer(-7),
                          Value::floating(0.5), Value::floating(2.0), Value::null(), Value::boolean(true)})},
      {"a", Value::string("line\nbreak \"quoted\" \x01 caf\xc3\xa9")},
      {"b", Value::object({{"nested", Value::array()}})},
  });
  for (Layout layout : {Layout::Compact, Layout::Pretty}) {
    auto back = parse(to_json(value, layout));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, value);
  }
}

}  // namespace
}  // namespace tandor::json
