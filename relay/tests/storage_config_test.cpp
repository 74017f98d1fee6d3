// Which storage the relay gets from its environment.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "relay/src/storage/blob_client.hpp"
#include "relay/src/storage/table_client.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::relay::storage {
namespace {

// Checks how the two loaders turn environment variables into client settings, or into no settings
// at all. A helper for each loader sets the variables from a small struct, loads at once and
// returns the result for the test to inspect. Settings that are absent or malformed give an empty
// optional, not an error. Both loaders read the same account and key variables, while the table
// name, the container and the endpoints have their own.
constexpr const char* kKey = "c2VjcmV0LWtleS1ieXRlcw==";

// A null pointer stands for a variable that is not set, which the cases keep apart from one set to
// an empty string.
struct TableEnv {
  const char* account;
  const char* key;
  const char* name;
  const char* endpoint = nullptr;
};

std::optional<TableConfig> table_config_with(const TableEnv& env) {
  testing::ScopedEnv scoped;
  scoped.set("TANDOR_TABLE_ACCOUNT", env.account);
  scoped.set("TANDOR_TABLE_KEY", env.key);
  scoped.set("TANDOR_TABLE_NAME", env.name);
  scoped.set("TANDOR_TABLE_ENDPOINT", env.endpoint);
  // Has to run while `scoped` is alive, since that object holds the variables in place.
  return load_table_config();
}

TEST(LoadTableConfig, MemoryModeUnlessAllThreeAreSetAndNotEmpty) {
  // The first three cases leave out one variable each and the next three empty one each. The last
  // three set everything but give a name that is refused.
  const TableEnv memory_mode[] = {
      {nullptr, kKey, "relaytable"},
      {"acct", nullptr, "relaytable"},
      {"acct", kKey, nullptr},
      {"", kKey, "relaytable"},
      {"acct", "", "relaytable"},
      {"acct", kKey, ""},
      {"acct", kKey, "\xff\xfe"},       // not Unicode
      {"acct", kKey, "relay?comp=x"},   // a name no table can have would shape the URL
      {"acct", kKey, "1relay"},
  };
  for (const TableEnv& env : memory_mode) {
    EXPECT_FALSE(table_config_with(env).has_value())
        << (env.account ? env.account : "-") << " " << (env.name ? env.name : "-");
  }
}

TEST(LoadTableConfig, TakesTheValuesAsTheyAreAndThePublicEndpointByDefault) {
  // The key has a leading blank and a trailing newline, which shows that the loader neither trims
  // nor decodes it.
  auto config = table_config_with({"acct", " c2Vj\n", "relaytable"});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->account, "acct");
  EXPECT_EQ(config->key, " c2Vj\n");  // table mode all the same; signing will refuse it
  EXPECT_EQ(config->table, "relaytable");
  EXPECT_EQ(config->endpoint, "https://acct.table.core.windows.net");
  EXPECT_EQ(config->request_timeout, kTableRequestTimeout);
}

TEST(LoadTableConfig, EndpointOverrideLosesItsTrailingSlashes) {
  // Both trailing slashes go, but the account segment stays, because the emulator takes the
  // account from the path.
  auto config = table_config_with({"devstoreaccount1", kKey, "relaytable", "http://127.0.0.1:10002/devstoreaccount1//"});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->endpoint, "http://127.0.0.1:10002/devstoreaccount1");
  // An empty override counts as none.
  EXPECT_EQ(table_config_with({"acct", kKey, "relaytable", ""})->endpoint, "https://acct.table.core.windows.net");
}

// The container comes first and the rest have defaults, so a case names only what it changes:
// {"diag"} alone is a complete, valid setup.
struct BlobEnv {
  const char* container;
  const char* account = "acct";
  const char* key = kKey;
  const char* endpoint = nullptr;
};

std::optional<DiagnosticsStore> store_with(const BlobEnv& env) {
  testing::ScopedEnv scoped;
  scoped.set("TANDOR_DIAGNOSTICS_CONTAINER", env.container);
  scoped.set("TANDOR_TABLE_ACCOUNT", env.account);
  scoped.set("TANDOR_TABLE_KEY", env.key);
  scoped.set("TANDOR_BLOB_ENDPOINT", env.endpoint);
  return load_diagnostics_store();
}

TEST(LoadDiagnosticsStore, ContainerAndAccountMustFollowTheNamingRules) {
  struct Case {
    BlobEnv env;
    bool present;
  };
  // 63 characters is the longest container name accepted, so 64 is the first refused. Both strings
  // must outlive `cases`, which keeps only their c_str() pointers.
  const std::string longest(63, 'a');
  const std::string too_long(64, 'a');
  // Inner single hyphens are fine, but not leading, trailing or doubled ones. "releases" is
  // refused although its characters and length fit. The account cases fail by length at 2 and 25
  // characters, or by an upper-case letter or a dot.
  const Case cases[] = {
      {{"diag"}, true},
      {{"a-b-9"}, true},
      {{longest.c_str()}, true},
      {{too_long.c_str()}, false},
      {{"ab"}, false},
      {{"-ab"}, false},
      {{"ab-"}, false},
      {{"a--b"}, false},
      {{"Diag"}, false},
      {{"di_ag"}, false},
      {{"$web"}, false},
      {{"releases"}, false},
      {{nullptr}, false},
      {{"diag", nullptr}, false},
      {{"diag", "ab"}, false},
      {{"diag", "Acct"}, false},
      {{"diag", "acct.evil"}, false},
      {{"diag", "abcdefghijklmnopqrstuvwxy"}, false},  // 25 characters
      {{"diag", "acct", nullptr}, false},
      {{"diag", "acct", ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_with(c.env).has_value(), c.present)
        << (c.env.container ? c.env.container : "-") << " " << (c.env.account ? c.env.account : "-");
  }
}

TEST(LoadDiagnosticsStore, EndpointIsPublicUnlessAnAllowedOverrideIsSet) {
  auto store = store_with({"diag"});
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->endpoint, "https://acct.blob.core.windows.net");
  EXPECT_EQ(store->request_timeout, kBlobRequestTimeout);

  // Plain http is accepted here because the host is loopback. The trailing slash is dropped as it
  // is for the table.
  auto emulator = store_with({"diag", "devstoreaccount1", kKey, "http://127.0.0.1:10000/devstoreaccount1/"});
  ASSERT_TRUE(emulator.has_value());
  EXPECT_EQ(emulator->endpoint, "http://127.0.0.1:10000/devstoreaccount1");

  // Signed uploads in the clear to another host: no store rather than a leaky one.
  EXPECT_FALSE(store_with({"diag", "acct", kKey, "http://storage.example.test/acct"}).has_value());
}

}  // namespace
}  // namespace tandor::relay::storage
