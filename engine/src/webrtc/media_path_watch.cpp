/*
 * Notices when packets stop arriving at a webrtcbin and reports it once. Probes on the nicesrc
 * elements inside it stamp the time of each arrival, and a periodic callback of the system clock
 * compares the last stamp with the limit. Streaming threads write the stamp while the clock's
 * thread reads it, so it is atomic. Probes, signal handler and timer share one PathWatch, which
 * refers to the element weakly: the watch never keeps it alive, and the timer stops once it is
 * gone.
 */
#include "engine/src/webrtc/media_path_watch.hpp"

#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "engine/src/gst/gobject_context.hpp"

namespace tandor::engine::webrtc {

MediaPathSilence::MediaPathSilence(const Clock& clock, std::chrono::milliseconds limit)
    : clock_(clock), limit_(limit), start_(clock.monotonic_now()) {}

void MediaPathSilence::note_arrival() {
  // One is added so that 0 can mean that nothing has arrived yet: a packet within the first
  // millisecond stores 1.
  last_arrival_.store(elapsed_millis(start_, clock_.monotonic_now()) + 1, std::memory_order_relaxed);
}

bool MediaPathSilence::lost_now() {
  const std::uint64_t last = last_arrival_.load(std::memory_order_relaxed);
  // Before the first packet there is no path to lose, so a connection still being set up is not
  // reported.
  if (last == 0) return false;
  const std::uint64_t now = elapsed_millis(start_, clock_.monotonic_now());
  const std::uint64_t arrived = last - 1;
  // The first test keeps the unsigned subtraction from wrapping. Were the limit 3000 ms, a stamp
  // of 1001 would mean an arrival at 1000, so 3999 is still in time and 4000 is lost.
  if (now < arrived || now - arrived < static_cast<std::uint64_t>(limit_.count())) return false;
  // The exchange returns the earlier value, so one call gets true and later ones false, even if
  // packets resume in between.
  return !reported_.exchange(true);
}

std::string media_path_lost_reason(std::string_view other_side) {
  return fmt::format("the connection to the {} was lost: nothing arrived from it for {} s", other_side,
                     std::chrono::duration_cast<std::chrono::seconds>(kMediaPathSilenceLimit).count());
}

namespace {

struct PathWatch {
  explicit PathWatch(const Clock& clock) : silence(clock) {}
  ~PathWatch() { g_weak_ref_clear(&element); }
  MediaPathSilence silence;
  std::function<void()> on_lost;
  // GObject records the address of this field, so the struct must not move between g_weak_ref_init
  // and g_weak_ref_clear.
  GWeakRef element{};
};
using SharedPathWatch = std::shared_ptr<PathWatch>;

// Set on a source that has its probe, so that meeting it again adds no second one.
constexpr const char* kWatchedMark = "tandor-path-watched";

GstPadProbeReturn note_packet(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<SharedPathWatch*>(data))->silence.note_arrival();
  return GST_PAD_PROBE_OK;
}

bool is_ice_source(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") == 0;
}

void watch_source(GstElement* element, const SharedPathWatch& watch) {
  if (!is_ice_source(element) || g_object_get_data(G_OBJECT(element), kWatchedMark) != nullptr) return;
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (pad == nullptr) return;
  g_object_set_data(G_OBJECT(element), kWatchedMark, GINT_TO_POINTER(1));
  // Packets can be pushed singly or in lists, and a probe for buffers alone would not see the
  // lists.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    note_packet, new SharedPathWatch(watch), destroy_context<SharedPathWatch>);
  gst_object_unref(pad);
}

// A bin added whole brings its children without an event of their own.
void watch_sources_within(GstElement* element, const SharedPathWatch& watch) {
  watch_source(element, watch);
  if (!GST_IS_BIN(element)) return;
  GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    watch_source(GST_ELEMENT(g_value_get_object(&item)), watch);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);
}

void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  watch_sources_within(element, *static_cast<SharedPathWatch*>(data));
}

gboolean check_path(GstClock* clock, GstClockTime, GstClockID id, gpointer data) {
  PathWatch& watch = **static_cast<SharedPathWatch*>(data);
  auto* element = static_cast<GstElement*>(g_weak_ref_get(&watch.element));
  if (element == nullptr) {
    // Unscheduling is what ends the periodic wait; the clock ignores the return value.
    gst_clock_id_unschedule(id);
    return TRUE;
  }
  // A branch on its way out stops receiving; that is not a lost path.
  const bool playing = GST_STATE(element) == GST_STATE_PLAYING;
  gst_object_unref(element);
  // The order matters: lost_now gives its single report away, so asking it while the element is
  // not playing could use that report up unheard.
  if (playing && watch.silence.lost_now()) {
    gst_clock_id_unschedule(id);
    watch.on_lost();
  }
  (void)clock;
  return TRUE;
}

void start_checks(const SharedPathWatch& watch) {
  GstClock* clock = gst_system_clock_obtain();
  const auto period = static_cast<GstClockTime>(std::chrono::nanoseconds(kMediaPathCheckPeriod).count());
  GstClockID id = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + period, period);
  gst_clock_id_wait_async(id, check_path, new SharedPathWatch(watch), destroy_context<SharedPathWatch>);
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

}  // namespace

void watch_media_path(GstElement* webrtcbin, std::function<void()> on_lost, const Clock& clock) {
  auto watch = std::make_shared<PathWatch>(clock);
  watch->on_lost = std::move(on_lost);
  g_weak_ref_init(&watch->element, webrtcbin);
  watch_sources_within(webrtcbin, watch);
  connect_with_context(webrtcbin, "deep-element-added", G_CALLBACK(on_deep_element_added),
                       std::make_unique<SharedPathWatch>(watch));
  // The timer starts last because check_path runs on the clock's thread and needs both the weak
  // reference and on_lost in place.
  start_checks(watch);
}

}  // namespace tandor::engine::webrtc
