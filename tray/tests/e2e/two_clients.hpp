#pragma once
// End-to-end support: two people, Ann and Ben, each with the real tandor-tray on a display of
// their own, the relay services behind them, a proxy their desktop sessions name, and a stand-in
// browser on their PATH that follows each sign-in page's redirects.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/connect_proxy.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/relay_services.hpp"
#include "tray/tests/e2e/test_display.hpp"

namespace tandor::tray::e2e {

// What the stand-in browser does once it has followed the sign-in page.
enum class BrowserStandIn {
  exits,
  // Stays open, as a browser that was not running before does; each one's pid goes on a line of
  // browsers.txt.
  stays_open,
};

class TwoClients : public ::testing::Test {
 protected:
  // Starts the services, the displays (Ben's `ben_display` when given, else a private one) and
  // both clients (gtest assertions).
  void start(std::string_view table, BrowserStandIn browser, std::optional<std::string> ben_display = std::nullopt);
  // What the clients, the browser and the relay said, for a failure's message.
  std::string what_was_said() const;
  // The pids of the stand-in browsers that stayed open.
  std::vector<pid_t> open_browsers() const;
  // The pids of the stand-in file managers, which every opened folder starts and which stay open.
  std::vector<pid_t> open_file_managers() const;

  // Both clients' sessions export it; nothing they ask of this computer may go to it.
  testing::ConnectProxy proxy_;
  std::unique_ptr<RelayServices> services_;
  testing::TempFolder bin_;
  std::unique_ptr<TestDisplay> ann_display_;
  std::unique_ptr<TestDisplay> ben_display_;
  std::unique_ptr<ClientProgram> ann_;
  std::unique_ptr<ClientProgram> ben_;
};

}  // namespace tandor::tray::e2e
