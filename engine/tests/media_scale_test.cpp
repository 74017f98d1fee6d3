// The written form of a size, "1920x1080", and its exact rejection reasons.

#include "engine/src/media/scale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tandor::engine {
namespace {

// Covers the tolerated spellings: either case of the separator, Unicode as well as ASCII spaces
// around each number, and a leading plus. "0x10" is width 0 and height 10, not a hexadecimal
// number, and zero is accepted. 4294967295 is the largest 32-bit unsigned value.
TEST(ParseScale, AcceptsWidthByHeight) {
  const std::vector<std::pair<std::string, Scale>> cases = {
      {"1920x1080", {1920, 1080}},
      {"1280X720", {1280, 720}},
      {" 640 x 480 ", {640, 480}},
      {"\u3000640\u00a0x\t480\u2003", {640, 480}},
      {"+800x+600", {800, 600}},
      {"0x0", {0, 0}},
      {"0x10", {0, 10}},
      {"4294967295x1", {4294967295U, 1}},
  };
  for (const auto& [text, expected] : cases) {
    auto scale = parse_scale(text);
    ASSERT_TRUE(scale.has_value()) << text << ": " << scale.error().message();
    EXPECT_EQ(*scale, expected) << text;
  }
}

// The reason shows which stage failed. Without an x the shape is wrong, so the multiplication sign
// is refused there; an empty side is reported as empty. In "1920x1080x2" the second x stays inside
// one side and fails as a digit. A lone plus is an invalid digit, not an empty string, and
// 4294967296 is one past the 32-bit range.
TEST(ParseScale, RejectsWithExactReasons) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1920*1080", "scale must look like 1920x1080"},
      {"1920\u00d71080", "scale must look like 1920x1080"},
      {"", "scale must look like 1920x1080"},
      {"x1080", "cannot parse integer from empty string"},
      {"1920x", "cannot parse integer from empty string"},
      {"1920x1080x2", "invalid digit found in string"},
      {"-1x5", "invalid digit found in string"},
      {"19 20x1080", "invalid digit found in string"},
      {"+x5", "invalid digit found in string"},
      {"1920x\u00b9", "invalid digit found in string"},
      {"4294967296x1", "number too large to fit in target type"},
      {"1x4294967296", "number too large to fit in target type"},
  };
  for (const auto& [text, reason] : cases) {
    auto scale = parse_scale(text);
    ASSERT_FALSE(scale.has_value()) << text;
    EXPECT_EQ(scale.error().message(), reason) << text;
  }
}

}  // namespace
}  // namespace tandor::engine
