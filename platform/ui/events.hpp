#pragma once
// Input events as listeners see them, and the listener signatures.

#include <functional>
#include <string>

#include "platform/ui/geometry.hpp"

namespace tandor::ui {

class Window;

enum class MouseButton { Left, Right, Middle };

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;  // the Windows (Super) key
};

// Window-wide listeners of the capture phase run before any element's; those of the bubble
// phase after every element's, unless an element stopped the event.
enum class Phase { Capture, Bubble };

class EventFlow {
 public:
  void stop_propagation() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // A mouse press marked this way leaves keyboard focus where it was.
  void keep_focus() { keep_focus_ = true; }
  bool focus_kept() const { return keep_focus_; }

 private:
  bool stopped_ = false;
  bool keep_focus_ = false;
};

struct MouseEvent : EventFlow {
  Point position;  // window coordinates, logical pixels
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  // Bounds of the element whose listener runs (empty for window-wide listeners).
  Rect target;
  // A click made with Enter or Space on the focused element.
  bool from_keyboard = false;
};

// Key names are lower case: "a", "tab", "enter", "space", "escape", "up", "down", "left", "right",
// "backspace", "delete", "home", "end", "pageup", "pagedown", "f1".
struct KeyEvent : EventFlow {
  std::string key;
  Modifiers modifiers;
  std::string text;  // what the key types, if anything
};

using MouseListener = std::function<void(MouseEvent&, Window&)>;
using KeyListener = std::function<void(KeyEvent&, Window&)>;
using HoverListener = std::function<void(bool hovered, Window&)>;

}  // namespace tandor::ui
