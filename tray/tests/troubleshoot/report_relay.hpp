/*
 * Starts a storage emulator and a relay process that uses it, so upload tests can send a report
 * over HTTP and read back what was stored. start() creates the table and the container, writes the
 * session row for the token, and launches the relay last with settings that point at them. It has
 * to succeed before relay_url() or stored_report() is called, because both dereference pointers
 * that it fills.
 */
#pragma once
// The real relay storing troubleshooting reports in the storage emulator, with one known session.

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>

#include "common/async/runtime.hpp"
#include "common/digest.hpp"
#include "relay/src/storage/table_client.hpp"
#include "tests/support/azurite.hpp"
#include "tests/support/relay_process.hpp"

namespace tandor::tray::testing {

class ReportRelay {
 public:
  static constexpr const char* kTable = "tandoraccounts";
  static constexpr const char* kContainer = "tandor-reports";

  // Fails the running test when the emulator or the relay does not come up.
  void start() {
    auto started = tandor::testing::Azurite::start();
    ASSERT_TRUE(started) << started.error().full();
    azurite = std::move(*started);
    ASSERT_TRUE(azurite->create_table(kTable));
    ASSERT_TRUE(azurite->create_container(kContainer));
    tandor::relay::storage::TableConfig table;
    table.account = std::string(tandor::testing::kAzuriteAccount);
    table.key = std::string(tandor::testing::kAzuriteKey);
    table.table = kTable;
    table.endpoint = azurite->table_endpoint();
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string row = fmt::format(R"({{"Id":"5","Name":"Ana","AvatarUrl":null,"CreatedAt":"{}"}})", now_s);
    auto runtime = std::move(async::build_async_runtime(1).value());
    // The row is keyed by the SHA-256 of the token, so the table does not hold the token that
    // clients send.
    ASSERT_TRUE(runtime.block_on(tandor::relay::storage::upsert_entity(table, "session", sha256_hex(token), row)));
    relay = std::make_unique<tandor::testing::RelayProcess>(tandor::testing::RelayProcess::Environment{
        {"TANDOR_TABLE_ACCOUNT", table.account},
        {"TANDOR_TABLE_KEY", table.key},
        {"TANDOR_TABLE_NAME", kTable},
        {"TANDOR_TABLE_ENDPOINT", azurite->table_endpoint()},
        {"TANDOR_BLOB_ENDPOINT", azurite->blob_endpoint()},
        {"TANDOR_DIAGNOSTICS_CONTAINER", kContainer}});
    // Port 0 means that the relay never reported a listening port.
    ASSERT_NE(relay->port(), 0) << "the relay did not start";
  }

  std::string relay_url() const { return fmt::format("ws://127.0.0.1:{}/ws", relay->port()); }

  // The stored report with this id.
  Result<std::string> stored_report(const std::string& report_id) const {
    return azurite->read_blob(std::string(kContainer) + "/reports/" + report_id + ".json");
  }

  // The token of the session the relay knows (account "5", "Ana").
  const std::string token = std::string(48, 't');
  // Members are destroyed in reverse order, so the relay goes before the emulator it depends on.
  std::unique_ptr<tandor::testing::Azurite> azurite;
  std::unique_ptr<tandor::testing::RelayProcess> relay;
};

}  // namespace tandor::tray::testing
