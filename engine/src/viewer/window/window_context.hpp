#pragma once
// The window thread's own record of one viewer window. Only that thread touches it.

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "common/clock.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/stage_tracker.hpp"
#include "engine/src/viewer/placement.hpp"
#include "platform/desktop/animation_setting.hpp"
#include "engine/src/viewer/window/surface_painting.hpp"
#include "engine/src/viewer/window/surface_state.hpp"
#include "engine/src/viewer/window/window_hit_test.hpp"
#include "engine/src/viewer/window/x11_window.hpp"
#include "engine/src/viewer/window_record.hpp"

namespace tandor::engine::viewer {

inline constexpr std::chrono::milliseconds kCursorTimer{250};
inline constexpr std::chrono::milliseconds kAnimationTimer{16};
inline constexpr std::chrono::milliseconds kDoubleClick{400};
inline constexpr std::int32_t kDragThreshold = 4;  // pixels the pointer moves before a press drags

// A move or resize that follows the pointer ourselves, without a window manager.
struct PointerDrag {
  std::optional<ResizeEdge> edge;  // none: a move
  Point start_pointer;             // root coordinates
  Rect start_rect;
};

struct ViewerWindowContext {
  std::shared_ptr<overlay::OverlayState> overlay;
  std::shared_ptr<ConnectionStageState> stage;
  std::shared_ptr<ViewerWindowRecord> record;
  const Clock* clock = nullptr;
  Clock::MonotonicTime created_at{};

  // Native facts.
  _XDisplay* display = nullptr;
  XWindow window = 0;
  _XGC* gc = nullptr;
  ViewerAtoms atoms;
  PixelFormat format;
  bool window_manager = false;
  std::uint32_t dpi = kBaseDpi;
  Size client;
  bool mapped = false;
  bool destroyed = false;  // someone else destroyed the window

  PlacementState placement;
  WindowStyle style;

  SurfacePainterState painter;
  BackdropCache backdrop;
  std::optional<Rect> pending_paint;
  bool revealed = false;
  bool animation_timer_running = false;
  Clock::MonotonicTime next_cursor_tick{};
  Clock::MonotonicTime next_animation_tick{};

  // Input.
  bool pointer_inside = false;
  bool cursor_hidden = false;
  std::optional<Clock::MonotonicTime> last_caption_press;
  std::optional<ControlPress> last_control_press;  // the press a double click on a control begins with
  std::optional<Point> pending_drag_from;  // a caption press that becomes a move once the pointer moves
  std::optional<PointerDrag> drag;
  bool window_manager_drag = false;  // the window manager runs a move or resize we asked for
  std::set<unsigned int> keys_down;  // key codes, to tell auto-repeat from presses

  platform::AnimationSetting animation_setting;
  bool animations_enabled = true;
};

}  // namespace tandor::engine::viewer
