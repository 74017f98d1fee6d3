// Who belongs to the shared program: parents read from /proc, against real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "engine/src/capture/process_tree.hpp"

namespace tandor::engine::capture {
namespace {

// A command name may itself hold brackets and spaces, so only the last closing bracket marks its
// end. In "5 (a) b) R 9" stopping at the first one would take R for the parent. The parent must be
// a whole number that fits 32 bits: 4294967295 passes, while 4294967296 and 12a give nothing.
TEST(ProcessTree, TheParentIsTheFieldAfterTheStateBehindTheLastBracket) {
  struct Case {
    const char* stat;
    std::optional<std::uint32_t> parent;
  };
  const Case cases[] = {
      {"1234 (bash) S 77 1234 1234 0 -1", 77u},
      {"5 (a) b) R 9 1 1", 9u},  // a command name with a bracket of its own
      {"6 (two words) S 4294967295 6", 4294967295u},
      {"7 (x) S 0", 0u},
      {"8 (x) S", std::nullopt},
      {"9 (x) S abc 1", std::nullopt},
      {"10 (x) S 12a 1", std::nullopt},
      {"11 (x) S 4294967296 1", std::nullopt},
      {"12 x S 3 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_from_stat(c.stat), c.parent) << c.stat;
}

// A shell (this process's child) with a child of its own.
class ProcessPair {
 public:
  ProcessPair() {
    // The wait keeps the shell alive as the parent of sleep.
    std::vector<std::string> args{"/bin/sh", "-c", "sleep 30 & wait"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 puts the shell in a new group named after its own pid, so the destructor can kill
    // shell and sleep together without hitting the test process.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) == 0) shell = pid;
    posix_spawnattr_destroy(&attributes);
    // The child appears some time after the spawn, so /proc is scanned up to 200 times with 10 ms
    // between scans. If it never shows, child stays 0 and the tests stop on that.
    for (int attempt = 0; attempt < 200 && child == 0; ++attempt) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::uint32_t pid_here = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid_here);
        // Skips entries that are not numbers through to the end, such as self or meminfo.
        if (error != std::errc{} || end != name.data() + name.size()) continue;
        if (shell > 0 && parent_process(pid_here) == static_cast<std::uint32_t>(shell)) child = pid_here;
      }
      if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ProcessPair() {
    // After a failed spawn shell is -1, and waitpid would take that to mean any child of the test
    // process.
    if (shell <= 0) return;
    ::killpg(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
  }
  pid_t shell = -1;
  std::uint32_t child = 0;
};

TEST(ProcessTree, AProcessBelongsToItselfAndToEveryAncestorButNotToItsChildren) {
  ProcessPair pair;
  ASSERT_GT(pair.shell, 0);
  ASSERT_NE(pair.child, 0u) << "the shell's child did not appear";
  const auto self = static_cast<std::uint32_t>(getpid());
  const auto shell = static_cast<std::uint32_t>(pair.shell);
  EXPECT_TRUE(in_process_tree(pair.child, pair.child));
  EXPECT_TRUE(in_process_tree(pair.child, shell));
  // Two steps up: the test started the shell, and the shell started the child.
  EXPECT_TRUE(in_process_tree(pair.child, self));
  EXPECT_TRUE(in_process_tree(shell, self));
  EXPECT_FALSE(in_process_tree(shell, pair.child));
  EXPECT_FALSE(in_process_tree(self, shell));
  EXPECT_FALSE(in_process_tree(pair.child, 0)) << "no process is the root of nothing";
  EXPECT_FALSE(in_process_tree(4194304 + 1, self)) << "a pid beyond the kernel's limit";
}

// A process is heard when it is in the root's tree and not in the client's. The exception is a
// client above the root: leaving out its tree would silence the whole program, so nothing is left
// out. A client that is itself the root gets no exception.
TEST(ProcessTree, TheClientsOwnTreeIsLeftOutOfTheProgramsUnlessTheClientStartedTheProgram) {
  ProcessPair pair;
  ASSERT_GT(pair.shell, 0);
  ASSERT_NE(pair.child, 0u) << "the shell's child did not appear";
  const auto self = static_cast<std::uint32_t>(getpid());
  const auto shell = static_cast<std::uint32_t>(pair.shell);
  struct Case {
    std::uint32_t pid, root;
    std::optional<std::uint32_t> client;
    bool heard;
  };
  const Case cases[] = {
      {pair.child, self, std::nullopt, true},
      {pair.child, self, shell, false},      // the client runs inside the shared program
      {shell, self, pair.child, true},       // ... and only its own tree is left out
      {pair.child, shell, self, true},       // the client started the shared program
      {pair.child, pair.child, pair.child, false},  // the client's own window is shared
      {self, shell, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_sound_of(c.pid, c.root, c.client), c.heard)
        << c.pid << " in " << c.root << " without " << c.client.value_or(0);
  }
}

}  // namespace
}  // namespace tandor::engine::capture
