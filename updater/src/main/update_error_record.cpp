#include "updater/src/main/update_error_record.hpp"

#include "common/atomic_file.hpp"
#include "common/paths.hpp"

namespace tandor::updater {

std::string_view cut_at_character_boundary(std::string_view text, std::size_t limit) {
  std::size_t n = std::min(text.size(), limit);
  auto is_continuation = [](unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; };
  while (n < text.size() && n > 0 && is_continuation(static_cast<unsigned char>(text[n]))) --n;
  return text.substr(0, n);
}

void write_update_error(const Error& error) {
  auto folder = paths::local_dir();
  if (!folder) return;
  std::string text = error.full();
  // A whole new file replaces the old one at once, so no reader ever sees half a record.
  (void)replace_file_atomically(*folder / "update-error.txt", cut_at_character_boundary(text, kUpdateErrorLimit),
                                {.noun = "update error"});
}

}  // namespace tandor::updater
