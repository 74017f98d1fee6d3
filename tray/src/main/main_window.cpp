/*
 * Builds the main window and wires it to its model. The model comes first and gets hooks for
 * sound, the clipboard, sessions and quitting; the window then draws from it through a weak
 * pointer, so the render and close callbacks do not keep it alive. The event pump is started once
 * the last hook, which needs the window, is set, and showing the window comes after that.
 */
#include "tray/src/main/main_window.hpp"

#include "tray/src/main/close_request.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "platform/desktop/clipboard.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/main/element_bounds_report.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/sound/sound_tables.hpp"
#include "tray/src/view/root.hpp"

namespace tandor::tray {

QPoint main_window_origin(std::optional<QRect> primary) {
  if (!primary) return {0, 0};
  // On a 1920 x 1080 display at (0, 0), x is 960 - 240 = 720 and y is 540 - 330 = 210. The
  // display's own offset is added, so a primary display placed elsewhere works too.
  const double x = primary->x() + primary->width() * 0.5 - kMainWindowWidth / 2.0;
  const double y = primary->y() + primary->height() * 0.5 - kMainWindowHeight / 2.0;
  return {static_cast<int>(x), static_cast<int>(y)};
}

void show_main_window(ui::NativeWindow& window) {
  window.showNormal();
  window.raise();
  window.requestActivate();
}

namespace {

std::optional<QRect> primary_display() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return screen->geometry();
}

}  // namespace

MainWindow open_main_window(ClientHandle& client, const Clock& clock, const AppModelStart& start) {
  MainWindow main;
  main.model = build_app_model(clock, start);
  // The interface-sounds switch is set before the sounds are prepared.
  set_interface_sounds_enabled(main.model->audio_haptics);
  start_sound_preparation();
  main.model->hooks.play_cue = [](SoundCue cue) { play_cue(cue); };
  main.model->hooks.play_click = [](std::uint8_t click) { play_click_byte(click); };
  main.model->hooks.quit = [] { QCoreApplication::quit(); };
  main.model->hooks.start_watch = [](const std::string& code, const std::string& relay, std::size_t cascade) {
    // Wraps to 0 to 5: 5 stays 5, 6 becomes 0 and 7 becomes 1, so the narrowing cast loses
    // nothing.
    return start_watch(code, relay, static_cast<std::uint32_t>(cascade % 6));
  };
  main.model->hooks.set_clipboard_text = [](const std::string& text) { platform::set_clipboard_text(text); };
  main.model->hooks.clipboard_text = [] { return platform::clipboard_text(); };
  main.model->hooks.start_host = [](const WindowTarget& target, const HostSettings& settings) {
    return start_host(target, settings);
  };
  std::weak_ptr<Tandor> weak = main.model;
  // Every change of the model is followed by a frame, so the tray's language follows it there.
  auto render = [weak, &client](ui::Window& w) {
    auto model = weak.lock();
    if (!model) return ui::div();
    sync_tray_language(client, *model);
    return render_app_root(model, w);
  };
  const QSize size(kMainWindowWidth, kMainWindowHeight);
  main.window = std::make_unique<ui::NativeWindow>(clock, render, ui::Size{kMainWindowWidth, kMainWindowHeight});
  ui::NativeWindow& native = *main.window;
  if (auto bounds_file = element_bounds_file()) report_element_bounds_after_each_layout(native.ui(), *bounds_file);
  native.setTitle("tandor");
  native.setGeometry(QRect(main_window_origin(primary_display()), size));
  // Equal minimum and maximum sizes keep the window from being resized.
  native.setMinimumSize(size);
  native.setMaximumSize(size);

  const bool tray_available = start.tray_available;
  // The title bar's close button is the view's; this answers Alt+F4 and the like.
  native.ui().set_should_close([weak, tray_available](ui::Window& w) { return on_main_window_should_close(weak, w, tray_available); });
  sync_tray_language(client, *main.model);

  // `native` is the heap object that `main.window` owns, so the reference survives returning
  // `main`; the hook must not be called once that window is destroyed.
  main.model->hooks.bring_to_front = [&native] { show_main_window(native); };
  run_event_pump_task(native.ui(), main.model);
  native.show();
  native.requestActivate();
  return main;
}

}  // namespace tandor::tray
