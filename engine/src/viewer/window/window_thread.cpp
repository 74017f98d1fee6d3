/*
 * Runs the whole life of the viewer window on one thread with its own X connection. It reads the
 * screen's properties, creates the window, fills the context, publishes a message queue in the
 * shared record, and only then reports the startup. The loop sleeps in poll on the X connection,
 * the queue and the shutdown signal, then handles messages, events, timers and painting in that
 * order. Each return from the thread's body sends a startup report first and a completion report
 * after it, so the owner is not left waiting for either.
 */
#include "engine/src/viewer/window/window_thread.hpp"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/output.hpp"
#include "engine/src/viewer/window/window_actions.hpp"
#include "engine/src/viewer/window/window_procedure.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/display_loss.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tandor::engine::viewer {
namespace {

constexpr int kDestroyAttempts = 3;
// Upper limit of X events handled in one round, so a flood of pointer motion cannot hold up
// shutdown, messages, timers and painting.
constexpr int kEventsPerRound = 64;
constexpr std::chrono::milliseconds kPollTimeout{100};

// What is learned from the screen before the window exists. Both the creation of the window and
// fill_context use it, so the two agree on size and DPI.
struct NativeSetup {
  Rect rect;
  ViewerAtoms atoms;
  PixelFormat format;
  std::uint32_t dpi = kBaseDpi;
  bool window_manager = false;
};

Result<NativeSetup> read_native_setup(Display* display, const WindowThreadStart& start) {
  NativeSetup setup;
  auto format = read_pixel_format(display);
  if (!format) return fail("the X screen has no 24- or 32-bit TrueColor visual");
  setup.format = *format;
  // The atoms come first, since the window manager test and the work area both read properties
  // through them. The size must be known before a place can be chosen for it.
  setup.atoms = intern_viewer_atoms(display);
  setup.dpi = read_display_dpi(display);
  setup.window_manager = window_manager_running(display, setup.atoms);
  const PlacementEnvironment environment{read_work_area(display, setup.atoms), setup.dpi};
  const Size size = creation_size({start.width, start.height}, environment);
  setup.rect = Rect::at(place_viewer_window(start.monitor, start.cascade, size, environment), size);
  return setup;
}

void prepare_input(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base)) {
    int major = 4;
    int minor = 0;
    // A client must announce its version before it uses other XFixes requests, and hiding the
    // cursor came with version 4.
    XFixesQueryVersion(display, &major, &minor);
  }
  // Held keys then repeat as presses without releases, which tells a repeat from a new press.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
}

// Must be complete before publish_window, because from then on other threads can post messages
// that use this context. The window's graphics context is created here and freed in
// destroy_playback_window.
void fill_context(ViewerWindowContext& context, const WindowThreadStart& start, const NativeSetup& setup,
                  Display* display, XWindow window) {
  context.overlay = start.handles.overlay_state;
  context.stage = start.handles.stage_state;
  context.record = start.handles.window_record;
  context.clock = &system_clock();
  context.created_at = context.clock->monotonic_now();
  context.display = display;
  context.window = window;
  context.gc = XCreateGC(display, window, 0, nullptr);
  context.atoms = setup.atoms;
  context.format = setup.format;
  context.window_manager = setup.window_manager;
  context.dpi = setup.dpi;
  context.client = setup.rect.size();
  context.placement.monitor = start.monitor;
  context.placement.cascade = start.cascade;
  context.placement.base = setup.rect.size();
  context.animations_enabled = context.animation_setting.enabled();
  context.next_cursor_tick = context.created_at + kCursorTimer;

  // The overlay is shared with other threads, so its part is written under the lock. A DPI without
  // a scale keeps the scale already set, and a negative size becomes 0 instead of a huge unsigned
  // number.
  std::lock_guard lock(context.overlay->mutex);
  if (auto scale = overlay_scale_for_dpi(setup.dpi)) context.overlay->overlay_scale = *scale;
  context.overlay->window_width = static_cast<std::uint32_t>(std::max(context.client.width, 0));
  context.overlay->window_height = static_cast<std::uint32_t>(std::max(context.client.height, 0));
}

// Each function holds its own share of the queue, so a sender that copied one can still call it
// safely after the thread has dropped its share. All are set under one lock together with the
// window id.
void publish_window(ViewerWindowRecord& record, XWindow window, const std::shared_ptr<WindowMessageQueue>& queue) {
  std::lock_guard lock(record.mutex);
  record.window = window;
  record.deliver = [queue](WindowMessage message, bool wait) { queue->deliver(message, {}, wait); };
  record.ping = [queue](std::chrono::milliseconds limit) { return queue->deliver(WindowMessage::Ping, {}, true, limit); };
  record.deliver_with = [queue](WindowMessage message, WindowMessageArgs args, bool wait) {
    queue->deliver(message, args, wait);
  };
}

void unpublish_window(ViewerWindowRecord& record, XWindow window) {
  record.open = false;
  std::lock_guard lock(record.mutex);
  // A record that names another window, or none, is left as it is. Otherwise clearing the
  // functions also gives up their shares of the queue.
  if (record.window != window) return;
  record.window.reset();
  record.deliver = nullptr;
  record.deliver_with = nullptr;
  record.ping = nullptr;
}

bool window_exists(Display* display, XWindow window) {
  XWindowAttributes attributes{};
  // The error code is the answer; the attributes are not used. Asking for a window that is gone
  // makes the server report an error, which is trapped here instead of reaching the default
  // handler that ends the program.
  return x_error_code_of(display, [&] { XGetWindowAttributes(display, window, &attributes); }) == 0;
}

// Frees the graphics context, destroys the window unless the server already reported it gone, and
// takes it out of the record even when destroying failed. The untouched default result stands for
// success.
WindowCleanupResult destroy_playback_window(ViewerWindowContext& context) {
  WindowCleanupResult result;
  if (context.gc != nullptr) XFreeGC(context.display, context.gc);
  context.gc = nullptr;
  if (!context.destroyed) {
    int code = 0;
    for (int attempt = 0; attempt < kDestroyAttempts; ++attempt) {
      code = x_error_code_of(context.display, [&] { XDestroyWindow(context.display, context.window); });
      // An error does not matter if the window is gone anyway. Only when it still exists after the
      // last attempt is the code kept and reported.
      if (code == 0 || !window_exists(context.display, context.window)) {
        code = 0;
        break;
      }
      sched_yield();
    }
    if (code != 0) {
      output::err_line("[window] failed to destroy playback window after " + std::to_string(kDestroyAttempts) +
                       " attempts (X error " + std::to_string(code) + ")");
      result = DestroyFailed{code};
    }
  }
  unpublish_window(*context.record, context.window);
  return result;
}

int poll_timeout_ms(const ViewerWindowContext& context) {
  // Events that Xlib has already read no longer make the socket readable, so poll would sleep
  // although there is work. This happens when handle_events stops at its limit with events left
  // over.
  if (XEventsQueued(context.display, QueuedAlready) > 0) return 0;
  const auto until_timer = next_timer_due(context) - context.clock->monotonic_now();
  // Rounded up, because rounding 0.4 ms down to 0 would make the loop spin until the timer is due.
  // 16.2 ms becomes 17, an overdue timer gives 0, and anything beyond kPollTimeout is cut to 100.
  const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(until_timer),
                               std::chrono::milliseconds(0), kPollTimeout);
  return static_cast<int>(wait.count());
}

void handle_messages(ViewerWindowContext& context, WindowMessageQueue& queue) {
  for (const PostedMessage& posted : queue.take()) {
    handle_posted_message(context, posted.message, posted.args);
    // Marked only after the handler has returned, so a sender that waits knows the message has
    // taken effect.
    WindowMessageQueue::mark_done(posted);
  }
}

void handle_events(ViewerWindowContext& context) {
  for (int n = 0; n < kEventsPerRound && XPending(context.display) > 0; ++n) {
    XEvent event{};
    XNextEvent(context.display, &event);
    handle_x_event(context, event);
  }
}

// Runs until the owner asks for shutdown. A failed wait leaves the window closed and waits
// for that request, so the owner still joins a thread that has finished with its window.
void run_message_loop(ViewerWindowContext& context, WindowShutdownSignal& shutdown, WindowMessageQueue& queue) {
  std::array<pollfd, 3> fds{pollfd{ConnectionNumber(context.display), POLLIN, 0}, pollfd{queue.fd(), POLLIN, 0},
                            pollfd{shutdown.fd(), POLLIN, 0}};
  while (!shutdown.requested()) {
    // Requests still in Xlib's buffer would otherwise stay there while the thread sleeps.
    XFlush(context.display);
    for (pollfd& fd : fds) fd.revents = 0;
    const int ready = poll(fds.data(), fds.size(), poll_timeout_ms(context));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      output::err_line("[window] poll failed (errno " + std::to_string(errno) + ")");
      context.record->open = false;
      shutdown.wait_for_request();
      return;
    }
    // Shutdown goes before messages and events that arrived in the same round;
    // run_viewer_window_thread releases the senders of those messages.
    if ((fds[2].revents & POLLIN) != 0) return;
    handle_messages(context, queue);
    handle_events(context);
    if (x11::display_loss()) {
      // The connection is inert from now on; the owner reports the loss and asks for shutdown.
      shutdown.wait_for_request();
      return;
    }
    // Timers and painting come last, so one paint covers what messages, events and ticks of this
    // round have marked.
    run_due_timers(context);
    paint_pending(context);
  }
}

// Both channels get an answer: startup the error, and completion an empty result.
void report_startup_failure(WindowThreadStart& start, Error error) {
  start.handles.window_record->open = false;
  start.startup.send(fail(std::move(error)));
  start.completion.send(std::nullopt);
}

}  // namespace

void run_viewer_window_thread(WindowThreadStart& start) {
  // Declared first so that it is closed last, after the context and the queue that are declared
  // below it.
  auto connection = x11::Connection::open();
  if (!connection) return report_startup_failure(start, connection.error());
  Display* display = connection->display();
  auto setup = read_native_setup(display, start);
  if (!setup) return report_startup_failure(start, setup.error());
  auto window = create_viewer_window(display, setup->atoms, {start.title, setup->rect, start.monitor}, setup->format);
  if (!window) return report_startup_failure(start, window.error());

  // From here on a window exists, so each way out must go through destroy_playback_window.
  ViewerWindowContext context;
  fill_context(context, start, *setup, display, *window);
  prepare_input(display);
  auto queue = std::make_shared<WindowMessageQueue>();
  if (auto error = queue->open()) {
    destroy_playback_window(context);
    return report_startup_failure(start, system_error("could not create the window's message queue", *error));
  }
  // Published before the startup report, so an owner that has received the window id can already
  // send messages to it.
  publish_window(*context.record, *window, queue);
  // A failed send means that nobody is waiting for the window any more; it is destroyed again and
  // only the completion report remains to be sent.
  if (!start.startup.send(*window)) {
    start.completion.send(destroy_playback_window(context));
    return;
  }

  run_message_loop(context, *start.shutdown, *queue);
  context.record->open = false;
  // Destroyed before the queue is emptied below, so messages that arrive in the meantime are
  // released as well.
  WindowCleanupResult result = destroy_playback_window(context);
  // Senders still waiting are told at once rather than after their time limit.
  for (const PostedMessage& posted : queue->take()) WindowMessageQueue::mark_done(posted);
  start.completion.send(result);
}

}  // namespace tandor::engine::viewer
