/*
 * Starts a shell that plays a tone through GStreamer, and measures the pitch of recorded samples.
 * The constructor spawns the shell as leader of a new process group, and the destructor kills that
 * group and reaps the shell. crossing_pitch is independent of the class and works on samples
 * alone.
 */
#include "tests/support/tone_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

namespace tandor::testing {
namespace {

// "$1": the trigger file (empty: none), "$2": the pitch.
constexpr const char* kScript =
    "while [ -n \"$1\" ] && [ ! -e \"$1\" ]; do sleep 0.05; done; "
    "gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=\"$2\" volume=0.4 ! audioconvert ! audioresample ! "
    "pulsesink & wait";

}  // namespace

ToneProgram::ToneProgram(const EnvironmentChanges& env, int hz, const std::optional<std::string>& trigger) {
  // The "sh" after the script becomes $0, so the trigger is $1 and the pitch $2.
  std::vector<std::string> args{"/bin/sh", "-c", kScript, "sh", trigger.value_or(""), std::to_string(hz)};
  std::vector<std::string> entries = merged_environment(env);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(entries);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid, which lets killpg reach the shell and its player together.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ToneProgram::~ToneProgram() {
  // A failed start left pid_ at -1, so there is nothing to kill or reap.
  if (pid_ <= 0) return;
  ::killpg(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<double> crossing_pitch(std::span<const std::int16_t> samples, double rate) {
  std::vector<std::ptrdiff_t> gaps;
  std::optional<std::ptrdiff_t> last_rise;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    if (!(samples[i] < 0 && samples[i + 1] >= 0)) continue;
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (last_rise) gaps.push_back(at - *last_rise);
    last_rise = at;
  }
  // 100 gaps take 101 rising crossings.
  if (gaps.size() < 100) return std::nullopt;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  // At a rate of 48000, a median gap of 100 samples gives 480 Hz.
  return rate / static_cast<double>(gaps[gaps.size() / 2]);
}

}  // namespace tandor::testing
