/*
 * Decides whether a process's sound belongs to the shared program by walking parent links in
 * /proc. Each step reads the process's stat file afresh, and an unreadable or malformed one ends
 * the walk as "not in the tree".
 */
#include "engine/src/capture/process_tree.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "common/read_file.hpp"

namespace tandor::engine::capture {
namespace {

// Far deeper than any real process tree; a cycle read across exits and pid reuse ends here.
constexpr int kMaxDepth = 4096;

}  // namespace

std::optional<std::uint32_t> parent_from_stat(std::string_view stat) {
  // The name may itself contain parentheses, so the last one ends it: "7 (a) b) S 42 0" leaves " S
  // 42 0" and yields 42.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // After the name: " {state} {ppid} ...".
  std::string_view rest = stat.substr(name_end + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  std::uint32_t parent = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (error != std::errc{} || end == rest.data()) return std::nullopt;
  if (end != rest.data() + rest.size() && *end != ' ') return std::nullopt;
  return parent;
}

std::optional<std::uint32_t> parent_process(std::uint32_t pid) {
  auto text = read_whole_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  return parent_from_stat(*text);
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root) {
  if (root == 0) return false;
  std::uint32_t at = pid;
  for (int depth = 0; depth < kMaxDepth && at != 0; ++depth) {
    if (at == root) return true;
    // Tested after the root comparison, so a root of 1 can still match.
    if (at == 1) return false;
    auto parent = parent_process(at);
    if (!parent) return false;
    at = *parent;
  }
  return false;
}

bool program_sound_of(std::uint32_t pid, std::uint32_t root, std::optional<std::uint32_t> client) {
  if (!in_process_tree(pid, root)) return false;
  if (!client || !in_process_tree(pid, *client)) return true;
  // Sound from the client's own tree counts only when the shared program lies strictly below the
  // client. If client 50 was started by shared program 10, the client's sound is left out.
  return root != *client && in_process_tree(root, *client);
}

}  // namespace tandor::engine::capture
