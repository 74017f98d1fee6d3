#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"

namespace tandor {
namespace {

struct Empty {};
struct Inner {
  float a = 0, b = 0;
};
enum class Kind { One, Two };
// Fields of the kinds the digests' structs hold, nested aggregates among them.
struct Mixed {
  std::string id;
  std::optional<std::string> url;
  std::variant<std::monostate, Inner, std::string> fill;
  Inner inner;
  std::vector<Inner> list;
  Kind kind = Kind::One;
  bool flag = false;
  friend bool operator==(const Mixed&, const Mixed&) = default;
};

TEST(FieldCount, CountsEachFieldOnceWhateverItsType) {
  EXPECT_EQ(field_count<Empty>(), 0u);
  EXPECT_EQ(field_count<Inner>(), 2u);
  EXPECT_EQ(field_count<Mixed>(), 7u);
}

template <class... Texts>
std::uint64_t digest_of_texts(Texts... texts) {
  DigestFeed feed;
  (feed.text(texts), ...);
  return feed.value();
}

TEST(DigestFeed, TextsAreDelimited) {
  EXPECT_NE(digest_of_texts("ab", "c"), digest_of_texts("a", "bc"));
  EXPECT_NE(digest_of_texts("", "x"), digest_of_texts("x", ""));
  EXPECT_NE(digest_of_texts(std::string_view("a\0", 2)), digest_of_texts("a"));
  EXPECT_NE(digest_of_texts("12345678"), digest_of_texts("123456789"));
  EXPECT_EQ(digest_of_texts("same", "words"), digest_of_texts("same", "words"));
}

TEST(DigestFeed, EveryByteOfATextCounts) {
  const std::string base = "a text of twenty-one";
  std::set<std::uint64_t> seen{digest_of_texts(base)};
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    seen.insert(digest_of_texts(changed));
  }
  EXPECT_EQ(seen.size(), base.size() + 1);
}

TEST(DigestFeed, RealsDigestTheirBits) {
  auto of = [](float v) {
    DigestFeed feed;
    feed.real(v);
    return feed.value();
  };
  EXPECT_NE(of(1.0f), of(1.0000001f));
  EXPECT_NE(of(0.0f), of(-0.0f));
}

// A table indexed by the low bits gets keys apart even where only the top byte of the last word
// fed differs (ids of eight characters that differ in the last).
TEST(DigestFeed, LowBitsSpreadForInputsThatDifferInTheirTopBits) {
  std::set<std::uint64_t> slots;
  for (char c = 'A'; c < 'A' + 32; ++c) {
    DigestFeed feed;
    feed.text(std::string("button_") + c);
    slots.insert(feed.value() & 127);
  }
  EXPECT_GT(slots.size(), 20u);
}

}  // namespace
}  // namespace tandor
