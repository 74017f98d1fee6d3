#pragma once
// The viewer window as the engine's other threads see it. The window thread installs `deliver`
// once its native window exists; everyone else only takes the lock, checks `window` and calls it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tandor::engine::viewer {

// Ping does nothing: it only shows that the window thread still handles its messages.
enum class WindowMessage { Reveal, StageChanged, VideoSize, AlwaysOnTop, Ping };

// What VideoSize (the video's display size) and AlwaysOnTop (`on`) carry; the others carry nothing.
struct WindowMessageArgs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool on = false;
};

struct ViewerWindowRecord {
  std::mutex mutex;                      // guards `window` and `deliver`
  std::optional<std::uint64_t> window;   // the X11 window id while the native window exists
  std::atomic<bool> open{true};          // false once the window is closed or shut down
  // Posts the message, or with `wait` sends it and waits for the window thread, at most 250 ms.
  std::function<void(WindowMessage message, bool wait)> deliver;
  // The same for the messages with parameters.
  std::function<void(WindowMessage message, WindowMessageArgs args, bool wait)> deliver_with;
  // Sends a Ping and waits at most `limit`; true when the window thread handled it in time.
  std::function<bool(std::chrono::milliseconds limit)> ping;
};

}  // namespace tandor::engine::viewer
