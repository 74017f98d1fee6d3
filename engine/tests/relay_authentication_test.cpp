/*
 * Runs authentication_for over a table of relay addresses and checks both of its results: the
 * message it returns and what it writes to stderr. A refused address must give no message and a
 * warning, an accepted one the message and silence.
 */
#include "engine/src/auth/relay_authentication.hpp"

#include <gtest/gtest.h>

namespace tandor::engine {
namespace {

TEST(RelayAuthentication, TokenTravelsOnlyEncryptedOrToThisMachine) {
  const Session session{"tok", "1", "Ann", std::nullopt};
  struct Case {
    std::string server;
    bool sent;
  } cases[] = {
      {"ws://127.0.0.1:9000/ws", true},
      {"ws://[::1]:9000/ws", true},
      {"ws://localhost:9000/ws", true},
      {"wss://relay.example/ws", true},
      {"ws://relay.example/ws", false},
      {"ws://10.77.0.2:9000/ws", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto message = authentication_for(c.server, session, "host");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.has_value(), c.sent) << c.server;
    if (message) {
      EXPECT_EQ(message->session, "tok");
    }
    EXPECT_EQ(err.empty(), c.sent) << c.server;
    if (!c.sent) {
      // Searching backwards from position 0 can match only at the start, where the role passed in
      // stands in brackets.
      EXPECT_EQ(err.rfind("[host] not sending the stored sign-in", 0), 0u) << err;
    }
  }
  ::testing::internal::CaptureStderr();
  // Without a stored session there is nothing to withhold, so even a refused address gives no
  // warning.
  EXPECT_FALSE(authentication_for("ws://relay.example/ws", std::nullopt, "watch"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tandor::engine
