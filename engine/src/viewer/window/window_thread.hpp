#pragma once
// The window thread "tandor-playback-window": creates the native window, runs its message loop
// until the owner asks it to stop, destroys the window and reports how that went.

#include <atomic>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/src/viewer/window/window_channels.hpp"
#include "engine/src/viewer/window/window_cleanup.hpp"

namespace tandor::engine::viewer {

inline constexpr const char* kWindowThreadName = "tandor-playback-window";

using StartupReport = Result<std::uint64_t>;  // the X window id, or why there is none

// Everything the thread gets; it owns this and drops it (closing both channels) as it ends.
struct WindowThreadStart {
  std::string title;
  bool monitor = false;
  std::uint32_t cascade = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PlaybackWindowHandles handles;
  std::shared_ptr<WindowShutdownSignal> shutdown;
  OneShot<StartupReport>::Sender startup;
  OneShot<WindowCleanupResult>::Sender completion;
  std::shared_ptr<std::atomic<bool>> panicked;  // raised when the thread ends by an exception
};

// The thread's body (the caller names the thread and catches what escapes).
void run_viewer_window_thread(WindowThreadStart& start);

}  // namespace tandor::engine::viewer
