/*
 * Checks the exact wording and position of the failures that typed conversions report, and which
 * values they accept. The first two tests build Values in code and compare the texts made from
 * them. The conversion tests parse JSON text first, so the number kind the reader picks is part of
 * what they check. Those parse results are dereferenced without a test, so a text added there must
 * be valid JSON.
 */
#include "common/json/typed.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/json/reader.hpp"
#include "common/json/tests/print_value.hpp"

namespace tandor::json {
namespace {

TEST(JsonDescribe, NamesEachKindOfValue) {
  struct Case {
    Value value;
    std::string expected;
  };
  const Case cases[] = {
      {Value::string("abc"), R"(string "abc")"},
      {Value::string("a\"b\\c\nd\re\tf\x01g\x7fh\xc2\x85i \xc3\xa9"),
       R"(string "a\"b\\c\nd\re\tf\u{01}g\u{7f}h\u{85}i )" "\xc3\xa9\""},
      {Value::unsigned_integer(7), "integer `7`"},
      {Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value::signed_integer(-3), "integer `-3`"},
      {Value::signed_integer(0), "integer `0`"},
      {Value::floating(1.0), "floating point `1.0`"},
      {Value::floating(0.1), "floating point `0.1`"},
      {Value::floating(-0.0), "floating point `-0.0`"},
      {Value::floating(123.456), "floating point `123.456`"},
      {Value::floating(1e21), "floating point `1000000000000000000000.0`"},
      {Value::floating(1.5e-7), "floating point `0.00000015`"},
      {Value::floating(1e300), "floating point `1" + std::string(300, '0') + ".0`"},
      {Value::floating(5e-324), "floating point `0." + std::string(323, '0') + "5`"},
      {Value::floating(18446744073709551616.0), "floating point `18446744073709552000.0`"},
      {Value::boolean(true), "boolean `true`"},
      {Value::boolean(false), "boolean `false`"},
      {Value::null(), "null"},
      {Value::array({Value::null()}), "sequence"},
      {Value::object(), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.value), c.expected);
}

TEST(JsonMessages, FixedTexts) {
  // Lists of three names and of one name are needed because the text drops the words "one of" for
  // a single name.
  const std::string_view three[] = {"sdp", "ice", "error"};
  const std::string_view one[] = {"token"};
  struct Case {
    std::string actual;
    std::string_view expected;
  };
  const Case cases[] = {
      {invalid_type(Value::null(), "a sequence"), "invalid type: null, expected a sequence"},
      {invalid_type(Value::floating(1.0), "u32"), "invalid type: floating point `1.0`, expected u32"},
      {invalid_value(Value::signed_integer(-1), "u32"), "invalid value: integer `-1`, expected u32"},
      {missing_field("sharing_profile"), "missing field `sharing_profile`"},
      {duplicate_field("peer"), "duplicate field `peer`"},
      {invalid_length(2, "1 element in sequence"), "invalid length 2, expected 1 element in sequence"},
      {unknown_variant("Sdp", three), "unknown variant `Sdp`, expected one of `sdp`, `ice`, `error`"},
      {unknown_variant("x", one), "unknown variant `x`, expected `token`"},
      {unknown_field("tokn", three), "unknown field `tokn`, expected one of `sdp`, `ice`, `error`"},
      {element_count(1), "1 element"},
      {element_count(0), "0 elements"},
      {element_count(3), "3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(JsonConversions, U32AcceptsOnlyIntegersInRange) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty when accepted
  };
  // The kind the reader gives decides the wording. -1 and 4294967296 arrive as integers that do
  // not fit, so the value is invalid; -0, 1.0 and 2^64 arrive as floating point, so the type is.
  const Case cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const Case& c : cases) {
    auto converted = to_u32(*parse(c.text));
    if (c.error.empty()) {
      // ASSERT_TRUE leaves the test at once, so the dereference after it does not run on a failed
      // conversion.
      ASSERT_TRUE(converted) << c.text;
      // The text itself serves as the expected number, which works because the accepted texts are
      // plain decimal digits.
      EXPECT_EQ(*converted, std::stoull(std::string(c.text)));
    } else {
      ASSERT_FALSE(converted) << c.text;
      EXPECT_EQ(converted.error().message, c.error);
    }
  }
}

TEST(JsonConversions, OtherScalars) {
  EXPECT_EQ(*to_i64(*parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  // 2^63 is one past the highest i64 and arrives as Unsigned, so this reaches the range check and
  // not the type check.
  EXPECT_EQ(to_i64(*parse("9223372036854775808")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(to_u64(*parse("-5")).error().message, "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(*to_f64(*parse("3")), 3.0);
  EXPECT_EQ(*to_f64(*parse("-2")), -2.0);
  EXPECT_EQ(to_f64(*parse("true")).error().message, "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(to_flag(*parse("null")).error().message, "invalid type: null, expected a boolean");
  EXPECT_EQ(to_text(*parse("5")).error().message, "invalid type: integer `5`, expected a string");
  // The star removes only the outer Parsed; what is compared with nullopt is the optional held
  // inside a successful result.
  EXPECT_EQ(*to_optional_text(*parse("null")), std::nullopt);
  EXPECT_EQ(*to_optional_text(*parse("\"x\"")), "x");
  EXPECT_EQ(to_optional_text(*parse("{}")).error().message, "invalid type: map, expected a string");
}

TEST(JsonConversions, TextListFailsAtTheOffendingElement) {
  EXPECT_EQ(*to_text_list(*parse(R"(["a", "b"])")), (std::vector<std::string>{"a", "b"}));
  // A position is that of the value's last character: null fills columns 1 to 4, so the failure is
  // at column 4.
  EXPECT_EQ(to_text_list(*parse("null")).error().to_string(),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(to_text_list(*parse("[\"a\",\n 2]")).error().to_string(),
            "invalid type: integer `2`, expected a string at line 2 column 2");
}

}  // namespace
}  // namespace tandor::json
