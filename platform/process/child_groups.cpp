/*
 * Claims and frees slots by compare-and-swap, so concurrent callers cannot take the same one.
 */
#include "platform/process/child_groups.hpp"

#include <signal.h>

#include <atomic>

namespace tandor::process {
namespace {

// 0 marks a free slot.
std::atomic<pid_t> groups[kRememberedGroups];

static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

}  // namespace

void remember_child_group(pid_t group) {
  for (auto& slot : groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

void forget_child_group(pid_t group) {
  for (auto& slot : groups) {
    // Set again for each slot, because a failed exchange overwrites it.
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void kill_child_groups() {
  for (auto& slot : groups) {
    const pid_t group = slot.load();
    // Free slots are skipped: killpg with 0 would kill our own group.
    if (group > 0) ::killpg(group, SIGKILL);
  }
}

}  // namespace tandor::process
