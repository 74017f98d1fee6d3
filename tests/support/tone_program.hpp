#pragma once
// Test support: stand-ins for programs that make sound, and the pitch of what was heard.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tests/support/run_process.hpp"

namespace tandor::testing {

// A shell that starts a child playing a sine tone of `hz` on the default sink (of the sound
// server `env` names) and waits for it. With a `trigger` path, the child starts only once that
// file exists, so a test can start the program's sound whenever it likes. Both run in their own
// process group, which goes when this does.
class ToneProgram {
 public:
  ToneProgram(const EnvironmentChanges& env, int hz, const std::optional<std::string>& trigger = std::nullopt);
  ~ToneProgram();
  ToneProgram(const ToneProgram&) = delete;
  ToneProgram& operator=(const ToneProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The pitch of `samples` (mono, `rate` per second) from the median gap between rising zero
// crossings: a starved machine may let the sound server slip in a short silence, which lengthens
// a few gaps but not the median. Nothing when fewer than 100 periods were heard.
std::optional<double> crossing_pitch(std::span<const std::int16_t> samples, double rate);

}  // namespace tandor::testing
