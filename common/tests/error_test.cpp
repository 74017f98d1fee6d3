/*
 * Checks how Error renders its chain: message gives the outermost text alone, full runs from
 * outermost to innermost with colons between, and join_errors sets two chains side by side with a
 * semicolon.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace tandor {
namespace {

TEST(Error, ChainPrintsOutermostFirst) {
  Error e = Error("inner").context("middle").context("outer");
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(e.full(), "outer: middle: inner");
}

TEST(Error, JoinKeepsBothChainsInOrder) {
  Error start = Error("no pad").context("start failed");
  Error stop("Element failed to change its state");
  Error once = join_errors(start, stop);
  EXPECT_EQ(once.full(), "start failed: no pad; Element failed to change its state");
  // An already joined error takes a third chain at its end.
  EXPECT_EQ(join_errors(once, Error("join failed")).full(),
            "start failed: no pad; Element failed to change its state; join failed");
}

}  // namespace
}  // namespace tandor
