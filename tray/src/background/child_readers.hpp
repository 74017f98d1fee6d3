#pragma once
// The reader threads of one child's pipes, with the one signal that stops them all. A reader
// waits on its pipe and on the stop descriptor together; told to stop, it takes what the pipe
// already holds and ends, so nothing the child printed before is lost.
//
// A holder joins its readers only after killing the child's group, which closes the pipes at
// once. A process outside the group may still hold a copy of a pipe (one that made a session of
// its own), and would keep a reader, and the UI thread joining it, waiting for ever; so the join
// gives the readers a short grace to reach the end of their pipes and then stops them. No deadline
// is given for these readers, so going past the grace stops them instead of ending the client.

#include <chrono>
#include <cstddef>
#include <vector>

#include "common/clock.hpp"
#include "common/unique_fd.hpp"
#include "tray/src/background/worker_thread.hpp"

namespace tandor::tray {

// Ample for a killed group's pipes to close; short enough that a stuck join is a pause, not a hang.
inline constexpr std::chrono::milliseconds kReaderGrace{2000};

class ChildReaders {
 public:
  ChildReaders();
  // Joins what is still registered, as `join` does.
  ~ChildReaders();
  ChildReaders(ChildReaders&&) noexcept = default;
  ChildReaders& operator=(ChildReaders&&) = delete;
  ChildReaders(const ChildReaders&) = delete;
  ChildReaders& operator=(const ChildReaders&) = delete;

  // Readable once the readers are told to stop; -1 when it could not be made (readers then read
  // to the end of their pipes, with no way to stop them early).
  int stop_descriptor() const { return stop_.get(); }

  void add(WorkerThread reader) { threads_.push_back(std::move(reader)); }
  bool empty() const { return threads_.empty(); }
  std::size_t size() const { return threads_.size(); }

  // Joins every reader in order and leaves none registered; readers still reading `grace` after
  // the call are told to stop first. A reader that ended by an exception is discarded silently.
  void join(std::chrono::milliseconds grace = kReaderGrace, const Clock& clock = system_clock());

 private:
  void request_stop() const;

  UniqueFd stop_;
  std::vector<WorkerThread> threads_;
};

}  // namespace tandor::tray
