// The four network checks together: their fixed order whatever ends first, the skipped ice
// check, and a firewall inspection that ends without a verdict.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/async/runtime.hpp"
#include "engine/src/network_diagnostics/network_checks.hpp"
#include "engine/src/network_diagnostics/stun_probe.hpp"
#include "engine/src/troubleshoot/local_checks.hpp"
#include "tests/support/relay_process.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using troubleshoot::CheckStatus;
using troubleshoot::TroubleshootCheckId;

std::array<troubleshoot::TroubleshootCheck, 4> run(std::function<firewall::FirewallVerdict()> inspect) {
  ::setenv("TANDOR_STUN_SERVER", "", 1);
  auto runtime = async::build_async_runtime(2);
  EXPECT_TRUE(runtime);
  std::string server = "ws://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/ws";
  return runtime->block_on(run_network_checks(*runtime, server, false, std::move(inspect)));
}

TEST(NetworkChecks, KeepTheirOrderAndReportAFirewallVerdictAsItCame) {
  auto checks = run([] {
    // Slower than every other check: the order of the results stays the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return firewall::FirewallVerdict{"A local rule blocks Tandor on the active network profile.", true,
                                     firewall::FirewallVerdictKind::LocalRule};
  });
  const TroubleshootCheckId order[] = {TroubleshootCheckId::Signalling, TroubleshootCheckId::Stun,
                                       TroubleshootCheckId::Ice, TroubleshootCheckId::Firewall};
  for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].id, order[i]);
  EXPECT_EQ(checks[0].status, CheckStatus::Fail);
  EXPECT_EQ(checks[1].status, CheckStatus::Inconclusive);  // TANDOR_STUN_SERVER is empty: no STUN at all
  EXPECT_EQ(checks[1].detail, "No STUN server is set, so STUN reachability was not tested.");
  EXPECT_EQ(checks[2].status, CheckStatus::Inconclusive);
  EXPECT_EQ(checks[2].detail, troubleshoot::kRuntimeSkipped);
  EXPECT_EQ(checks[3].status, CheckStatus::Fail);
  EXPECT_TRUE(checks[3].repairable);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(checks[i].repairable);
}

TEST(NetworkChecks, NoStunServerIsSaidPlainlyAndAnUnusableOneIsAFault) {
  auto runtime = async::build_async_runtime(1);
  ASSERT_TRUE(runtime);
  struct Case {
    Result<std::optional<std::string>> setting;
    CheckStatus status;
    std::string detail;
  };
  const std::string invalid = "Configured STUN endpoint is invalid. Repair or update Tandor, then retry.";
  const Case cases[] = {
      {std::optional<std::string>{}, CheckStatus::Inconclusive, "No STUN server is set, so STUN reachability was not tested."},
      {fail("TANDOR_STUN_SERVER is not valid UTF-8"), CheckStatus::Fail, invalid},
      {std::optional<std::string>{"turn://127.0.0.1:3478"}, CheckStatus::Fail, invalid},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> setting = c.setting;
    troubleshoot::TroubleshootCheck check = runtime->block_on(run_stun_check(*runtime, std::move(setting)));
    EXPECT_EQ(check.status, c.status) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

TEST(NetworkChecks, AnInspectionWithoutAVerdictIsInconclusive) {
  auto checks = run([]() -> firewall::FirewallVerdict { throw std::runtime_error("inspection broke"); });
  EXPECT_EQ(checks[3].status, CheckStatus::Inconclusive);
  EXPECT_EQ(checks[3].detail, kInspectionFailed);
  EXPECT_FALSE(checks[3].repairable);
}

}  // namespace
}  // namespace tandor::engine::network_diagnostics
