#include "common/unicode.hpp"

#include <gtest/gtest.h>

namespace tandor::unicode {
namespace {

TEST(Utf8, ValidationRejectsIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},                // é
      {"\xF0\x9F\x98\x80", true},        // emoji
      {"\xC3", false},                   // truncated
      {"\xC0\xAF", false},               // overlong "/"
      {"\xED\xA0\x80", false},           // surrogate U+D800
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\x80", false},                   // lone continuation
      {std::string("a\0b", 3), true},    // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t640\n"), "640");
  EXPECT_EQ(trim_white_space("\u3000\u00A0x y\u2029"), "x y");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Utf8, ControlCharactersBecomeBlanks) {
  EXPECT_EQ(replace_control_characters("a\r\nb\x1b[31m\x7f"), "a  b [31m ");
  EXPECT_EQ(replace_control_characters("caf\xC3\xA9 \xC2\x85"), "caf\xC3\xA9  ");  // NEL is C1
  EXPECT_EQ(replace_control_characters("bad\xFF"), "bad\uFFFD");
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_invalid_utf8("caf\xC3\xA9\r\n"), "caf\xC3\xA9\r\n");  // controls stay
  EXPECT_EQ(replace_invalid_utf8("a\xFF\xFE" "b"), "a\uFFFD\uFFFDb");
  EXPECT_EQ(replace_invalid_utf8("\xE2\x82"), "\uFFFD\uFFFD");  // truncated sequence, byte by byte
  EXPECT_EQ(replace_invalid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

}  // namespace
}  // namespace tandor::unicode
