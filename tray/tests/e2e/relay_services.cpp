/*
 * Brings up what a test's clients talk to and signs a person in through it. The storage emulator
 * and its table come first, because the relay's environment draws on them and on the fake Discord.
 * Signing in sets the fake Discord's user before it presses the client's button.
 */
#include "tray/tests/e2e/relay_services.hpp"

#include <gtest/gtest.h>

namespace tandor::tray::e2e {

using namespace std::chrono_literals;

Result<std::unique_ptr<RelayServices>> RelayServices::start(std::string_view table) {
  std::unique_ptr<RelayServices> services(new RelayServices());
  auto started = testing::Azurite::start();
  if (!started) return fail(started.error().context("the storage emulator did not start"));
  services->azurite_ = std::move(*started);
  if (auto created = services->azurite_->create_table(table); !created) return fail(created.error());
  RelayServices& s = *services;
  // The environment depends on the relay's port, so a callback builds it once the port is known.
  // It refers to the heap object, whose address holds when the pointer is returned.
  s.relay_ = std::make_unique<testing::RelayProcess>([&s, table = std::string(table)](std::uint16_t port) {
    auto environment = testing::relay_sign_in_environment(s.discord_, port);
    environment.merge(s.azurite_->relay_table_environment(table));
    return environment;
  });
  if (s.relay_->port() == 0) return fail("the relay did not start");
  return services;
}

std::string RelayServices::relay_url() const { return "ws://127.0.0.1:" + std::to_string(relay_->port()) + "/ws"; }

std::string discord_user(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","username":")" + name + R"(","global_name":")" + name +
         R"(","avatar":null,"discriminator":"0"})";
}

bool near_colour(std::uint32_t a, std::uint32_t b) {
  // Each channel may differ by up to 24: 0x2266AA matches 0x227EAA (green 102 and 126) but not
  // 0x227FAA.
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 24 || d < -24) return false;
  }
  return true;
}

// A failed assertion returns only from this helper; the caller has to check for it.
void sign_in(ClientProgram& client, testing::FakeDiscord& discord, const std::string& id, const std::string& name) {
  discord.set_user(discord_user(id, name));
  ASSERT_TRUE(client.wait_for_element("signin", 20s)) << name << ": no sign-in button";
  ASSERT_TRUE(client.click("signin")) << name;
  ASSERT_TRUE(eventually(30s, [&] { return client.element("friends-tab") && client.shows_text(name); }))
      << name << " is not signed in";
}

}  // namespace tandor::tray::e2e
