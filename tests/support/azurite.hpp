#pragma once
// Test support: a private storage emulator (Azurite) on loopback ports of its own choosing, with the
// development account, for tests of the table and blob clients. The relay never creates tables or
// containers; tests do, through this helper.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::testing {

inline constexpr std::string_view kAzuriteAccount = "devstoreaccount1";
// The emulator's published development key; it opens nothing but a local emulator.
inline constexpr std::string_view kAzuriteKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class Azurite {
 public:
  // Starts the emulator in memory, telemetry off, on 127.0.0.1, in a private temp folder, and
  // returns once its blob and table services accept connections. The emulator dies with the thread
  // that started it, so start it from the test's main thread.
  static Result<std::unique_ptr<Azurite>> start(std::chrono::seconds limit = std::chrono::seconds(60));

  // Kills the emulator's whole process group and reaps it.
  ~Azurite();
  Azurite(const Azurite&) = delete;
  Azurite& operator=(const Azurite&) = delete;

  std::uint16_t table_port() const { return table_port_; }
  std::uint16_t blob_port() const { return blob_port_; }
  // Path-style endpoints: http://127.0.0.1:{port}/devstoreaccount1
  std::string table_endpoint() const;
  std::string blob_endpoint() const;
  // The relay's settings for keeping its accounts in `table` of this emulator.
  std::map<std::string, std::string> relay_table_environment(std::string_view table) const;

  Status create_table(std::string_view name) const;
  Status create_container(std::string_view name) const;
  // The content of "{container}/{name}".
  Result<std::string> read_blob(std::string_view path) const;

 private:
  Azurite() = default;

  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t table_port_ = 0;
  std::uint16_t blob_port_ = 0;
};

}  // namespace tandor::testing
