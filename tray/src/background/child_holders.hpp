#pragma once
// The holders of engine child processes: long-running session children (`host`, `watch`), the
// `login` child, and the guard of a bounded one-shot command. Each holder kills its child's group
// and reaps the child when released, and only then joins its reader threads: a child that has
// ended but is not reaped yet still owns its group id, so the kill reaches whatever it left
// running with a copy of its pipes. The readers still read what the pipes hold to the end, so
// nothing the child printed is lost.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"
#include "tray/src/background/child_readers.hpp"
#include "tray/src/background/child_session.hpp"
#include "tray/src/background/worker_thread.hpp"

namespace tandor::tray {

// In each holder the process comes last, so that a holder dropped without its release still
// kills and reaps the child before its readers are joined (they end when the child's pipes close).
struct EngineChild {
  SharedChildSession session;
  // Readers of the child's output, standard output first.
  ChildReaders registered_workers;
  process::ChildProcess process;
};

// The latest non-blank standard-error line of the `login` child.
struct LoginText {
  std::mutex mutex;
  std::string line;
};

struct LoginChild {
  std::shared_ptr<LoginText> text;
  ChildReaders readers;  // the one reader of its standard error, when it has the pipe
  process::ChildProcess process;
};

inline constexpr const char* kBoundedReapContext = "could not reap bounded child";

struct BoundedChild {
  std::vector<WorkerThread> readers;
  std::string name;  // the label of its readers
  process::ChildProcess process;
};

// Kills what is left of the child's group (unless the child was reaped), then joins every reader
// registered on `child`, in order, within the readers' grace. A reader that ended by an
// exception is discarded silently.
void join_registered_workers(EngineChild& child);

// True while the child runs. Once it has ended: joins the readers, records the exit in the
// session and, for a failure, sets "Tandor exited with {how}" unless an error line is there.
// When the child's state cannot be read: "Could not inspect Tandor: {}", then kill and reap.
bool poll_engine_child(EngineChild& child);

// Kill, reap, join the readers (failures of the first two ignored).
void drop_engine_child(std::optional<EngineChild>& field);
void drop_engine_child(EngineChild& child);
// Kill the group and reap, then join the reader.
void drop_login_session(std::optional<LoginChild>& field);
// Kill the group and reap the child (a failed reap of a child that was still running ends the
// process), then join each reader within 5 s under the command's name.
void drop_bounded_child(BoundedChild& guard);

}  // namespace tandor::tray
