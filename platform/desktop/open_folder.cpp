/*
 * Checks the folder before any process starts: a missing one is reported by the path as given,
 * while the opener receives the absolute form.
 */
#include "platform/desktop/open_folder.hpp"

#include <fmt/format.h>

#include "platform/desktop/xdg_open.hpp"

namespace tandor::platform {

Status open_folder(const std::filesystem::path& folder, const std::string& opener, std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec || !std::filesystem::is_directory(absolute, ec)) {
    return fail(fmt::format("{} is not a folder", folder.string()));
  }
  return start_opener(absolute.string(), opener, wait);
}

}  // namespace tandor::platform
