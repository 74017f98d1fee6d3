/*
 * A pad probe keeps a reference to the latest real frame in a shared slot, and a worker thread
 * wakes at short intervals to decide whether a copy of that frame must be chained into the same
 * pad again. The decision reads the slot first and the overlay state second; push_copy then waits
 * its turn on the pad's streaming lock and checks the slot once more. Between wake-ups the thread
 * holds the pad and the state only weakly, so the loss of either ends it. The function returned at
 * start stops the thread and takes the probe off.
 */
#include "engine/src/overlay/draw/idle_redraw.hpp"

#include <condition_variable>
#include <thread>

#include "common/thread_name.hpp"
#include "engine/src/overlay/composition/compose_overlay.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

constexpr auto kWake = 25ms;
// Age is looked at only on wake-ups, so the first copy follows a real frame by 50 to about 75 ms.
constexpr auto kStale = 50ms;
// The hand-over's fade advances by at most 35 ms of its 0.42 s a draw, so with draws further
// apart it runs slow; video of a still window comes only every 67 ms. While it fades, the last
// frame is drawn again once this long has passed since the last draw, so that with the wake-ups
// no two draws are more than 35 ms apart.
constexpr auto kHandOverRedrawAfter = 35ms - kWake;
// A push blocked downstream (a sink waiting to preroll) can hold the thread; past this the owner
// lets it finish on its own, as it holds only shared and weak references.
constexpr auto kJoinDeadline = 2s;

// Two one-way signals under one mutex: `stopped` goes from the owner to the thread, `finished`
// comes back. Both waits test the flag itself, so a signal sent before the wait begins is not
// lost.
struct StopFlag {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool finished = false;
  void finish() {
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
  // Stands in for a timed join, which std::thread does not have; false means the limit passed
  // first.
  bool wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return finished; });
  }
  // True when stopped; waits at most `limit`.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return stopped; });
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  }
};

// Belongs to the probe: the pad frees it through destroy_probe_context when the probe goes, and
// until then it keeps the slot alive.
struct ProbeContext {
  std::shared_ptr<LastVideoFrame> slot;
};

GstPadProbeReturn on_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  keep_last_video_frame(*static_cast<ProbeContext*>(data)->slot, info, system_clock().monotonic_now());
  return GST_PAD_PROBE_OK;
}

void destroy_probe_context(gpointer data) { delete static_cast<ProbeContext*>(data); }

// Caller holds the slot's mutex. Redraws do not renew `arrived_at`, so a frame stays stale until a
// real one replaces it.
bool stale(LastVideoFrame& slot, Clock::MonotonicTime now) {
  return slot.buffer && slot.arrived_at && now >= *slot.arrived_at && now - *slot.arrived_at >= kStale;
}

// The zero timeout makes this a poll that does not wait for a state change. An element still
// changing state, or with a change pending, counts as not playing.
bool playing(GstPad* pad) {
  GstElement* parent = gst_pad_get_parent_element(pad);
  if (!parent) return false;
  GstState current = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  const GstStateChangeReturn r = gst_element_get_state(parent, &current, &pending, 0);
  gst_object_unref(parent);
  return r == GST_STATE_CHANGE_SUCCESS && current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
}

// `hand_over` pushes the frame however recent it is.
void push_copy(GstPad* pad, LastVideoFrame& slot, bool hand_over) {
  // Upstream's buffers are chained under this same lock, so a copy cannot run beside a real frame.
  // It is recursive, so gst_pad_chain can take it again on this thread. It comes before the slot's
  // mutex because the probe also runs with it held.
  GST_PAD_STREAM_LOCK(pad);
  std::unique_lock lock(slot.mutex);
  // Checked again because a real frame may have arrived, or a flush emptied the slot, while this
  // thread waited for the stream lock.
  if (!slot.buffer || (!hand_over && !stale(slot, system_clock().monotonic_now()))) {
    lock.unlock();
    GST_PAD_STREAM_UNLOCK(pad);
    return;
  }
  GstBuffer* copy = gst_buffer_copy(slot.buffer);
  // The frame's old time would count as late at a sink that follows the clock; a buffer without
  // one is shown without waiting.
  GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_FLAG_UNSET(copy, GST_BUFFER_FLAG_DISCONT);
  GST_BUFFER_FLAG_UNSET(copy, GST_BUFFER_FLAG_RESYNC);
  if (!add_overlay_redraw_meta(copy)) {
    gst_buffer_unref(copy);
    lock.unlock();
    GST_PAD_STREAM_UNLOCK(pad);
    return;
  }
  // gst_pad_chain runs the pad's probes on the copy too. This flag makes keep_last_video_frame
  // pass over it, so the copy neither replaces the real frame nor makes it look fresh.
  slot.redraw_in_progress = true;
  // Must be released before chaining: the probe locks this same mutex on this thread and would
  // deadlock.
  lock.unlock();
  // Takes over the copy's reference, so there is no unref on this path.
  gst_pad_chain(pad, copy);
  lock.lock();
  slot.redraw_in_progress = false;
  lock.unlock();
  GST_PAD_STREAM_UNLOCK(pad);
}

// Owns `pad_ref` and frees it on the way out. It sits on the heap because a GWeakRef may not be
// moved once initialised.
void redraw_loop(std::shared_ptr<StopFlag> stop, GWeakRef* pad_ref, std::weak_ptr<OverlayState> weak_state,
                 std::shared_ptr<LastVideoFrame> slot) {
  set_current_thread_name("overlay-idle-redraw");
  while (!stop->wait(kWake)) {
    auto* pad = static_cast<GstPad*>(g_weak_ref_get(pad_ref));
    std::shared_ptr<OverlayState> state = weak_state.lock();
    if (!pad || !state) {
      if (pad) gst_object_unref(pad);
      break;
    }
    bool have_frame = false;
    bool frame_stale = false;
    {
      std::lock_guard lock(slot->mutex);
      have_frame = slot->buffer != nullptr;
      frame_stale = stale(*slot, system_clock().monotonic_now());
    }
    bool wanted = false;
    bool hand_over = false;
    if (have_frame) {
      // Only tried: if a draw holds the state, this wake-up is given up and the next comes 25 ms
      // later. The lock ends with this block, before push_copy, because the draw that the copy
      // sets off needs the same mutex.
      std::unique_lock lock(state->mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        const Clock::MonotonicTime now = system_clock().monotonic_now();
        hand_over = hand_over_redraw_due(*state, now);
        // The hand-over does not ask for a stale frame, since real frames 40 ms apart would never
        // become stale yet are too far apart for the fade.
        wanted = hand_over || (frame_stale && overlay_needs_redraw(*state, now));
      }
    }
    if (wanted && playing(pad)) push_copy(pad, *slot, hand_over);
    gst_object_unref(pad);
  }
  g_weak_ref_clear(pad_ref);
  delete pad_ref;
  // Comes last, so an owner that sees `finished` has only the thread's return left to wait for.
  stop->finish();
}

// The thread and the probe, stopped by the owner or, failing that, when the last holder goes.
struct RedrawWorker {
  std::shared_ptr<StopFlag> stop;
  GWeakRef pad;
  gulong probe = 0;
  std::thread thread;
  bool stopped = false;

  RedrawWorker(std::shared_ptr<StopFlag> flag, GstPad* sink_pad, gulong probe_id) : stop(std::move(flag)), probe(probe_id) {
    g_weak_ref_init(&pad, sink_pad);
  }
  ~RedrawWorker() {
    stop_and_join();
    g_weak_ref_clear(&pad);
  }
  RedrawWorker(const RedrawWorker&) = delete;
  RedrawWorker& operator=(const RedrawWorker&) = delete;

  // Runs once however often it is called, as both the returned function and the destructor call
  // it. `stopped` has no lock, so calls must not overlap.
  void stop_and_join() {
    if (stopped) return;
    stopped = true;
    stop->stop();
    if (thread.joinable()) {
      if (stop->wait_finished(kJoinDeadline)) {
        thread.join();
      } else {
        // A std::thread destroyed while still joinable ends the process, so a late thread is let
        // go instead.
        thread.detach();
      }
    }
    if (auto* still = static_cast<GstPad*>(g_weak_ref_get(&pad))) {
      gst_pad_remove_probe(still, probe);
      gst_object_unref(still);
    }
  }
};

}  // namespace

LastVideoFrame::~LastVideoFrame() { clear(); }

// Takes no lock: the caller holds the mutex or, in the destructor, is the last holder. An empty
// slot is left as it is.
void LastVideoFrame::clear() {
  if (buffer) gst_buffer_unref(buffer);
  buffer = nullptr;
  arrived_at.reset();
}

void register_overlay_redraw_meta() {
  static std::once_flag once;
  static const gchar* no_tags[] = {nullptr};
  std::call_once(once, [] { gst_meta_register_custom(kOverlayRedrawMeta, no_tags, nullptr, nullptr, nullptr); });
}

// The meta's name must have been registered by register_overlay_redraw_meta before this is called.
Status add_overlay_redraw_meta(GstBuffer* buffer) {
  if (!gst_buffer_add_custom_meta(buffer, kOverlayRedrawMeta)) return fail("Failed to add custom meta");
  return {};
}


void keep_last_video_frame(LastVideoFrame& slot, GstPadProbeInfo* info, Clock::MonotonicTime now) {
  std::lock_guard lock(slot.mutex);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    if (slot.redraw_in_progress) return;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return;
    slot.clear();
    slot.buffer = gst_buffer_ref(buffer);
    slot.arrived_at = now;
    return;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event) return;
  // A frame from before one of these events no longer fits the caps, segment or stream that
  // follows, so it must not be pushed after it.
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS: slot.clear(); break;
    default: break;
  }
}

bool hand_over_redraw_due(const OverlayState& s, Clock::MonotonicTime now) {
  if (!s.fade_started_at || s.surface_retired) return false;
  // Without a first step this is due at every wake-up. With one 8 ms old it is not yet due (the
  // limit is 10 ms), and the next wake-up finds it at 33 ms, still inside the 35.
  return !s.fade_stepped_at || elapsed_since(*s.fade_stepped_at, now) >= kHandOverRedrawAfter;
}

bool overlay_needs_redraw(const OverlayState& s, Clock::MonotonicTime now) {
  if (s.fade_started_at && !s.surface_retired) return true;
  const bool on_roster = s.hovered_control && (*s.hovered_control == ControlKind::RosterChip ||
                                               *s.hovered_control == ControlKind::ProfileToggle ||
                                               *s.hovered_control == ControlKind::WatcherPanel);
  // Once the pointer has left the panel, it closes 350 ms later even if nothing else changes;
  // until then the picture is redrawn as for any other change.
  if (s.roster_hovered && !on_roster &&
      (!s.roster_hover_left_at || elapsed_since(*s.roster_hover_left_at, now) >= 350ms)) {
    // A missing leave time counts as long past. At 349 ms the code falls through to the tests
    // below.
    return true;
  }
  // Must precede the key comparison, which reads the cached composition.
  if (!s.cached_composition || s.composition_stale) return true;
  const float visibility = controls_visibility(s, now);
  return overlay_frame_key(s, overlay_stage(s), visibility, now) != s.cached_composition->key;
}

Result<std::function<void()>> start_overlay_idle_redraw(GstPad* pad, const std::shared_ptr<OverlayState>& state) {
  auto slot = std::make_shared<LastVideoFrame>();
  const gulong probe = gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      on_probe, new ProbeContext{slot}, destroy_probe_context);
  if (probe == 0) return fail("could not observe the last video frame");
  auto stop = std::make_shared<StopFlag>();
  auto* thread_pad = new GWeakRef;
  g_weak_ref_init(thread_pad, pad);
  auto worker = std::make_shared<RedrawWorker>(stop, pad, probe);
  try {
    worker->thread = std::thread(redraw_loop, stop, thread_pad, std::weak_ptr<OverlayState>(state), slot);
  } catch (const std::system_error& e) {
    // No thread was started to free the weak reference, so it is freed here; stop_and_join then
    // has only the probe to remove.
    g_weak_ref_clear(thread_pad);
    delete thread_pad;
    worker->stop_and_join();
    return fail(Error(e.what()).context("failed to start overlay redraw worker"));
  }
  // std::function needs a copyable callable, so copies share one worker. Dropping the last copy
  // uncalled also stops it, through the destructor.
  return std::function<void()>([worker] { worker->stop_and_join(); });
}

}  // namespace tandor::engine::overlay
