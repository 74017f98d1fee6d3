#pragma once
// The one main window of the client: frameless, 480 x 660, centred on the primary display, its
// root view drawn from the app model.

#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>

#include "platform/ui/native_window.hpp"
#include "tray/src/client/app_model.hpp"
#include "tray/src/main/client_handle.hpp"

namespace tandor::tray {

inline constexpr int kMainWindowWidth = 480;
inline constexpr int kMainWindowHeight = 660;

// The window's origin: its centre on the centre of `primary`, or (0, 0) without a display.
QPoint main_window_origin(std::optional<QRect> primary);

struct MainWindow {
  std::shared_ptr<Tandor> model;
  std::unique_ptr<ui::NativeWindow> window;
};

// Builds the model, opens the window over it and starts its event pump. With a tray, close
// requests from outside the window minimise it, and the model's language is kept in the tray's.
MainWindow open_main_window(ClientHandle& client, const Clock& clock, const AppModelStart& start);

// Brings the window back: shown, restored and activated.
void show_main_window(ui::NativeWindow& window);

}  // namespace tandor::tray
