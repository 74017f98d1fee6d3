#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tandor::testing {

// A fresh folder under the system temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandor-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything the files directly in `folder` hold, one after the other; empty when it is missing.
inline std::string read_folder(const std::filesystem::path& folder) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// The first line of a line-per-record log that is not one whole JSON object, or "" when every
// line is (and the last one ends): nothing queued was cut off. An empty log has no lines at all.
inline std::string first_broken_record(const std::string& log) {
  if (log.empty()) return "(empty log)";
  if (log.back() != '\n') return "(last line unfinished)";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"") || !line.ends_with("}")) return line;
  }
  return "";
}

}  // namespace tandor::testing
