/*
 * Reads the argument vector as name and value pairs, collects them in one SeenValues and turns
 * that into a checked UpdaterCommandLine. Faults within pairs end the reading at once, in argument
 * order. Missing options and the checks on paths, parent and digest follow after the last pair, so
 * their order decides which error is reported when several apply.
 */
#include "updater/src/main/updater_command_line.hpp"

#include <algorithm>
#include <optional>

#include "common/unicode.hpp"
#include "updater/src/main/hex_digest.hpp"
#include "updater/src/main/parent_pid.hpp"

namespace tandor::updater {
namespace {

// An empty optional means the option was not given. An option given with an empty value is filled,
// so an empty "--installer" later fails as a path that is not absolute, not as missing.
struct SeenValues {
  std::optional<std::string> installer;
  std::optional<std::string> sha256;
  std::optional<std::uint32_t> parent;
  std::optional<std::string> install_dir;
};

// The slot of an option name, or nothing for a name that is none of the four.
std::optional<std::string>* text_slot(SeenValues& seen, std::string_view name) {
  if (name == "--installer") return &seen.installer;
  if (name == "--sha256") return &seen.sha256;
  if (name == "--install-dir") return &seen.install_dir;
  return nullptr;
}

Status read_pair(SeenValues& seen, const std::string& raw_name, const std::string& raw_value) {
  // Names, the digest and the process id are compared and reported as text; paths stay as bytes.
  std::string name = unicode::replace_invalid_utf8(raw_name);
  if (name == "--parent") {
    // Tested before the value is parsed, so "--parent 1 --parent x" reports the duplicate and not
    // the bad digit.
    if (seen.parent) return fail("duplicate argument " + name);
    auto pid = parse_parent_pid(unicode::replace_invalid_utf8(raw_value));
    if (!pid) return fail(pid.error());
    seen.parent = *pid;
    return {};
  }
  auto* slot = text_slot(seen, name);
  if (slot == nullptr) return fail("unknown argument " + name);
  if (slot->has_value()) return fail("duplicate argument " + name);
  *slot = name == "--sha256" ? unicode::replace_invalid_utf8(raw_value) : raw_value;
  return {};
}

// On this platform an absolute path begins at the root.
bool is_absolute_update_path(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

Result<UpdaterCommandLine> read_updater_command_line(const std::vector<std::string>& arguments) {
  SeenValues seen;
  // Index 0 is the program's own name. Values are taken without a look at their form, even when
  // they resemble an option name.
  for (std::size_t at = 1; at < arguments.size(); at += 2) {
    // A name without a value is reported before it is looked up, so a final "--bogus" is a missing
    // value and not an unknown argument.
    if (at + 1 == arguments.size()) return fail("missing value for " + unicode::replace_invalid_utf8(arguments[at]));
    if (auto read = read_pair(seen, arguments[at], arguments[at + 1]); !read) return fail(read.error());
  }
  if (!seen.installer) return fail("missing --installer");
  if (!seen.sha256) return fail("missing --sha256");
  if (!seen.parent) return fail("missing --parent");
  if (!seen.install_dir) return fail("missing --install-dir");

  // The parser accepts 0, so it is refused here, with the same text as a relative path.
  if (!is_absolute_update_path(*seen.installer) || !is_absolute_update_path(*seen.install_dir) || *seen.parent == 0) {
    return fail("update paths must be absolute and parent PID must be nonzero");
  }
  // The size counts bytes, and the digit test is needed besides it: 62 digits and one two-byte
  // character also make 64.
  if (seen.sha256->size() != 64 || !std::all_of(seen.sha256->begin(), seen.sha256->end(), is_ascii_hex_digit)) {
    return fail("invalid installer SHA-256");
  }
  return UpdaterCommandLine{
      .installer_path = *seen.installer,
      .expected_digest = to_upper_hex(*seen.sha256),
      .parent_pid = *seen.parent,
      .install_dir = *seen.install_dir,
  };
}

}  // namespace tandor::updater
