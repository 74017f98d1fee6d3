#pragma once
// Replacing a file that another reader may open at any moment: the new content is complete and
// on disk in a temporary file of the same folder before one rename puts it in place.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor {

struct AtomicWriteOptions {
  // Names the file in error messages: "create temporary {noun} file in {folder}".
  std::string noun;
  unsigned file_mode = 0644;
  // When set, the target's folder is created with (and narrowed to) this mode.
  unsigned folder_mode = 0755;
  bool narrow_folder = false;
};

// Steps and their errors, each over the system error:
//   "{noun} path has no parent", "create {noun} directory {folder}",
//   "create temporary {noun} file in {folder}", "write temporary {noun} file",
//   "sync temporary {noun} file", "replace {noun} {path}".
// The temporary file (".tmp" and six random letters or digits) is removed on any failure and
// the previous file is left as it was.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               const AtomicWriteOptions& options);

}  // namespace tandor
