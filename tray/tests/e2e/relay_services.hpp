#pragma once
// End-to-end support: what stands behind the clients of a test: the storage emulator with a
// table of accounts, a fake Discord on loopback, and the real relay between them; and a person's
// sign-in through them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "tests/support/azurite.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tray/tests/e2e/client_program.hpp"

namespace tandor::tray::e2e {

class RelayServices {
 public:
  // Starts all three, the relay keeping its accounts in `table`; the error names what did not start.
  static Result<std::unique_ptr<RelayServices>> start(std::string_view table);

  testing::FakeDiscord& discord() { return discord_; }
  const testing::RelayProcess& relay() const { return *relay_; }
  testing::RelayProcess& relay() { return *relay_; }
  // "ws://127.0.0.1:{port}/ws"
  std::string relay_url() const;

 private:
  RelayServices() = default;

  std::unique_ptr<testing::Azurite> azurite_;
  testing::FakeDiscord discord_{"e2e-client", "e2e-secret"};
  std::unique_ptr<testing::RelayProcess> relay_;
};

// What Discord's users/@me answers for this person.
std::string discord_user(const std::string& id, const std::string& name);

// Two 0xRRGGBB colours no further apart than the video path's conversions move them.
bool near_colour(std::uint32_t a, std::uint32_t b);

// The landing's sign-in button, the stand-in browser through Discord's pages, and Home once the
// relay has answered (gtest assertions). The fake Discord names one user at a time, so people
// sign in in turn.
void sign_in(ClientProgram& client, testing::FakeDiscord& discord, const std::string& id, const std::string& name);

}  // namespace tandor::tray::e2e
