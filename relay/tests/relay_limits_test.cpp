/*
 * Checks how limits are read from a comma-separated key=value text, and how an AddressBudget
 * counts what each client address spends within a time window. The budget tests share one
 * ManualClock with the budget, so a window ends by advancing it, not by waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.hpp"
#include "relay/src/server/address_budget.hpp"
#include "relay/src/server/relay_limits.hpp"

namespace tandor::relay::server {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

TEST(RelayLimits, OverridesTakeMillisecondsAndCounts) {
  auto limits = parse_relay_limits("silence=1500,max_connections=7,failed_joins_per_address=2");
  ASSERT_TRUE(limits) << limits.error().message();
  EXPECT_EQ(limits->silence, 1500ms);
  EXPECT_EQ(limits->max_connections, 7u);
  EXPECT_EQ(limits->failed_joins_per_address, 2u);
  // A key the text leaves out keeps its default, and an empty text leaves them all.
  EXPECT_EQ(limits->request_head, RelayLimits{}.request_head);
  EXPECT_TRUE(parse_relay_limits(""));
}

TEST(RelayLimits, RefusesWhatItCannotTake) {
  // In "silence=5,," a valid entry does not make up for the empty ones after it.
  for (const char* text : {"silence", "silence=", "silence=0", "silence=-1", "silence=1s", "nonsense=3", "silence=5,,"}) {
    auto limits = parse_relay_limits(text);
    EXPECT_FALSE(limits) << text;
    if (!limits) {
      EXPECT_TRUE(limits.error().message().starts_with("TANDOR_RELAY_LIMITS: ")) << text;
    }
  }
}

TEST(AddressBudget, CountsPerAddressAndWindow) {
  ManualClock clock;
  AddressBudget budget(2, 60s, clock);
  const auto a = make_address("10.0.0.1");
  const auto b = make_address("10.0.0.2");
  EXPECT_TRUE(budget.try_spend(a));
  // spend() adds a second unit to the one from try_spend, which reaches the limit of 2.
  budget.spend(a);
  EXPECT_TRUE(budget.exhausted(a));
  EXPECT_FALSE(budget.try_spend(a));
  EXPECT_FALSE(budget.exhausted(b));
  // At exactly 60 s the old window no longer counts.
  clock.advance(60s);
  EXPECT_FALSE(budget.exhausted(a));
  EXPECT_TRUE(budget.try_spend(a));
}

TEST(AddressBudget, OneIpv6NetworkIsOneClient) {
  ManualClock clock;
  AddressBudget budget(1, 60s, clock);
  EXPECT_TRUE(budget.try_spend(make_address("2001:db8:1:2::1")));
  // Both addresses share their first 64 bits, 2001:db8:1:2; the next differs in the fourth group
  // and has its own budget.
  EXPECT_FALSE(budget.try_spend(make_address("2001:db8:1:2:ffff::9")));
  EXPECT_TRUE(budget.try_spend(make_address("2001:db8:1:3::1")));
  // An IPv4 client is the same client whichever form its address arrives in.
  EXPECT_TRUE(budget.try_spend(make_address("192.0.2.7")));
  EXPECT_FALSE(budget.try_spend(make_address("::ffff:192.0.2.7")));
}

TEST(AddressBudget, AFullTableForgetsTheOldestWindow) {
  ManualClock clock;
  AddressBudget budget(1, 60s, clock, 2);
  EXPECT_TRUE(budget.try_spend(make_address("10.0.0.1")));
  clock.advance(1s);
  EXPECT_TRUE(budget.try_spend(make_address("10.0.0.2")));
  clock.advance(1s);
  EXPECT_TRUE(budget.try_spend(make_address("10.0.0.3")));
  EXPECT_FALSE(budget.exhausted(make_address("10.0.0.1")));  // forgotten to make room
  EXPECT_TRUE(budget.exhausted(make_address("10.0.0.3")));
}

}  // namespace
}  // namespace tandor::relay::server
