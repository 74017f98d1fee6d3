#pragma once
// The viewer window: a borderless X11 window on its own thread "tandor-playback-window" that
// shows the received video (the video sink draws into it), paints the joining surface before
// video exists and turns input into changes of the overlay state. Only the `PlaybackWindow`
// can shut it down; everyone else holds the `PlaybackWindowHandles`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "engine/src/commands/command_enums.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/stage_tracker.hpp"
#include "engine/src/viewer/window_record.hpp"

namespace tandor::engine::viewer {

// The idle redraw worker's slot. The overlay element fills it; the window joins it at shutdown.
struct OverlayRedrawSlot {
  std::mutex mutex;
  // Stops and joins whatever the overlay put here; empty while nothing runs.
  std::function<void()> stop;
};

// The window's shared part, cloned into everything that works with the window while it lives.
struct PlaybackWindowHandles {
  std::shared_ptr<ViewerWindowRecord> window_record;
  std::shared_ptr<overlay::OverlayState> overlay_state;
  std::shared_ptr<ConnectionStageState> stage_state;
  std::shared_ptr<OverlayRedrawSlot> redraw_worker;

  // The same records seen as the stage tracker.
  ConnectionStageTracker tracker() const { return ConnectionStageTracker(window_record, stage_state); }
};

class PlaybackWindow {
 public:
  struct Impl;
  explicit PlaybackWindow(std::unique_ptr<Impl> impl);
  PlaybackWindow(PlaybackWindow&&) noexcept;
  PlaybackWindow& operator=(PlaybackWindow&&) noexcept;
  // Shuts the window down (`signal_window_shutdown`); aborts the process when that fails.
  ~PlaybackWindow();

  const PlaybackWindowHandles& handles() const;
  // False once the user closed the window or it was shut down.
  bool open() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the window thread answers a message within 250 ms; false while there is no window.
// The record stays locked during the wait, as the stage tracker's updates may wait that long.
bool window_responsive(ViewerWindowRecord& record);

// Starts the window thread and waits until the window exists (hidden until revealed).
// `width` and `height` are logical sizes at 96 DPI.
Result<PlaybackWindow> start_playback_window(const std::string& title, bool monitor, std::uint32_t cascade,
                                             std::int32_t width, std::int32_t height);

// "tandor - viewer": 480 x 270 in the monitor placement, or 1280 x 720 for a friend.
Result<PlaybackWindow> open_viewer_window(ViewerProfile profile, std::uint32_t cascade);

}  // namespace tandor::engine::viewer
