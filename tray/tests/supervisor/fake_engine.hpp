#pragma once
// A folder with a fake `tandor` shell script beside where the client would be.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.hpp"

namespace tandor::tray::testing {

class FakeEngine {
 public:
  // `script` is the body of a /bin/sh script; "$1" is the subcommand.
  explicit FakeEngine(const std::string& script) {
    auto path = folder_.path() / "tandor";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path client() const { return folder_.path() / "tandor-tray"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  tandor::testing::TempFolder folder_;
};

}  // namespace tandor::tray::testing
