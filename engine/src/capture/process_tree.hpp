#pragma once
// Who descends from whom, from /proc: the shared program's sound is that of its own process and
// of every process it started, however deep.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandor::engine::capture {

// The parent process id in the text of /proc/<pid>/stat. The command name between the first
// "(" and the last ")" may hold blanks and brackets of its own, so fields count from the last ")".
std::optional<std::uint32_t> parent_from_stat(std::string_view stat);

// The parent of `pid` now, or nothing when the process is gone or unreadable.
std::optional<std::uint32_t> parent_process(std::uint32_t pid);

// True when `pid` is `root` or one of its descendants. A process whose parent has exited was
// handed to another parent and no longer counts.
bool in_process_tree(std::uint32_t pid, std::uint32_t root);

// True when the sound of `pid` is the shared program's: `pid` is in `root`'s tree and not in the
// desktop client's (`client`), whose own sounds are never sent. A client that started the shared
// program is its ancestor, and then only the program's tree counts.
bool program_sound_of(std::uint32_t pid, std::uint32_t root, std::optional<std::uint32_t> client);

}  // namespace tandor::engine::capture
