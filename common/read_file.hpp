#pragma once
// The whole of a small file, with the errno of a failure so callers can tell "missing" apart.

#include <expected>
#include <filesystem>
#include <string>

namespace tandor {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace tandor
