/*
 * A live GStreamer source element that turns one X window into raw video frames. After start has
 * opened the window, the base class calls create over and over on the streaming thread: it waits
 * for a paint or the pacing's deadline, reads the window, announces new caps first if the size has
 * changed, then stamps and sends the picture. unlock, called from another thread, ends a wait
 * through a flag and an eventfd, and unlock_stop resets both. The size last announced is kept in
 * atomics because caps queries can come from other threads.
 */
#include "engine/src/capture/window_source.hpp"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/src/capture/read_pacing.hpp"
#include "platform/x11/window_pixels.hpp"

namespace tandor::engine::capture {
namespace {

struct Capture {
  std::unique_ptr<x11::WindowPixels> pixels;
  GstBuffer* last = nullptr;  // the last picture sent, sent again when nothing new can be read
  ReadPacing pacing{GST_SECOND / 60};
  // Kept as the negotiated fraction, because a resize builds new caps and must repeat the same
  // rate.
  gint fps_n = 60;
  gint fps_d = 1;
  int width = 0;  // of the caps last set
  int height = 0;
};

}  // namespace
}  // namespace tandor::engine::capture

using tandor::engine::capture::Capture;
using tandor::engine::capture::ReadPacing;

// GObject's type macros are C; the instance and class are plain structs.
struct TandorWindowSrc {
  // Must stay the first member: GObject casts between the instance and its parent by address.
  GstPushSrc parent;
  gulong xid;
  // GObject allocates zeroed memory and runs no C++ constructors, so this and capture are
  // pointers, made and deleted by hand.
  std::mutex* lock;       // guards flushing
  bool flushing;
  int wake_fd;            // readable while flushing: ends a frame wait
  Capture* capture;       // streaming thread only, between start and stop
  gint caps_width;        // the window's size as last told downstream (atomic: queries read it)
  gint caps_height;
};
struct TandorWindowSrcClass {
  GstPushSrcClass parent_class;
};

G_DEFINE_TYPE(TandorWindowSrc, tandor_window_src, GST_TYPE_PUSH_SRC)

namespace {

enum { kPropXid = 1 };

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string)BGRx, width=(int)[1, 32767], height=(int)[1, 32767], "
                    "framerate=(fraction)[1/1, 1000/1], pixel-aspect-ratio=(fraction)1/1"));

TandorWindowSrc* self_of(gpointer object) { return reinterpret_cast<TandorWindowSrc*>(object); }

GstCaps* sized_caps(int width, int height) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, width, "height",
                             G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, 1000, 1,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == kPropXid) {
    self_of(object)->xid = g_value_get_ulong(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropXid) {
    g_value_set_ulong(value, self_of(object)->xid);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  delete self_of(object)->lock;
  close(self_of(object)->wake_fd);
  G_OBJECT_CLASS(tandor_window_src_parent_class)->finalize(object);
}

gboolean start(GstBaseSrc* base) {
  TandorWindowSrc* self = self_of(base);
  auto pixels = tandor::x11::WindowPixels::open(self->xid);
  if (!pixels) {
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("%s", pixels.error().full().c_str()), (nullptr));
    return FALSE;
  }
  auto* capture = new Capture{.pixels = std::move(*pixels)};
  // The first read names the window's copy and gives the size the caps start at.
  capture->pixels->read();
  // At least 1, because get_caps takes a width of 0 to mean not started, and the template's sizes
  // begin at 1.
  g_atomic_int_set(&self->caps_width, std::max(capture->pixels->width(), 1));
  g_atomic_int_set(&self->caps_height, std::max(capture->pixels->height(), 1));
  self->capture = capture;
  return TRUE;
}

gboolean stop(GstBaseSrc* base) {
  TandorWindowSrc* self = self_of(base);
  if (self->capture != nullptr) {
    if (self->capture->last != nullptr) gst_buffer_unref(self->capture->last);
    delete self->capture;
    self->capture = nullptr;
  }
  g_atomic_int_set(&self->caps_width, 0);
  g_atomic_int_set(&self->caps_height, 0);
  return TRUE;
}

GstCaps* get_caps(GstBaseSrc* base, GstCaps* filter) {
  TandorWindowSrc* self = self_of(base);
  GstCaps* caps = nullptr;
  gint width = g_atomic_int_get(&self->caps_width);
  if (width > 0) {
    caps = sized_caps(width, g_atomic_int_get(&self->caps_height));
  } else {
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  }
  if (filter == nullptr) return caps;
  // The filter comes first so the caller's order of preference is kept. The result is a reference
  // of its own, so the caps built above are released.
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

GstCaps* fixate(GstBaseSrc* base, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  // Picked before the parent fixates the rest, which would settle a range at its low end: 1 frame
  // a second instead of 60.
  gst_structure_fixate_field_nearest_fraction(structure, "framerate", 60, 1);
  return GST_BASE_SRC_CLASS(tandor_window_src_parent_class)->fixate(base, caps);
}

gboolean set_caps(GstBaseSrc* base, GstCaps* caps) {
  TandorWindowSrc* self = self_of(base);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  gint numerator = 0;
  gint denominator = 1;
  // A rate of 0/1 means variable in GStreamer and gives no period to pace by, so it is refused.
  if (self->capture == nullptr || !gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) ||
      numerator <= 0) {
    return FALSE;
  }
  self->capture->pacing.set_period(gst_util_uint64_scale_int(GST_SECOND, denominator, numerator));
  self->capture->fps_n = numerator;
  self->capture->fps_d = denominator;
  // A resize in create comes through here as well, which brings the size it compares with up to
  // date.
  gst_structure_get_int(structure, "width", &self->capture->width);
  gst_structure_get_int(structure, "height", &self->capture->height);
  return TRUE;
}

gboolean unlock(GstBaseSrc* base) {
  TandorWindowSrc* self = self_of(base);
  std::lock_guard guard(*self->lock);
  // The flag stops a wait that has not begun, and the readable descriptor ends one already under
  // way. Neither touches capture, which belongs to the streaming thread.
  self->flushing = true;
  std::uint64_t one = 1;
  (void)!write(self->wake_fd, &one, sizeof one);
  return TRUE;
}

gboolean unlock_stop(GstBaseSrc* base) {
  TandorWindowSrc* self = self_of(base);
  std::lock_guard guard(*self->lock);
  self->flushing = false;
  // One read takes the eventfd's whole count, however many unlocks added to it, and does not block
  // when the count is 0.
  std::uint64_t count = 0;
  (void)!read(self->wake_fd, &count, sizeof count);
  return TRUE;
}

// Waits until the pacing lets the next read happen: at once when the window has drawn and the
// window of the read is open, at its end when the window stays still. Returns the frame's
// running time.
GstFlowReturn wait_for_frame(TandorWindowSrc* self, GstClockTime* running) {
  Capture& capture = *self->capture;
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
  // Without a clock there is nothing to pace by: the frame goes at once, unstamped, and the pacing
  // is not told.
  if (clock == nullptr) {
    *running = GST_CLOCK_TIME_NONE;
    return GST_FLOW_OK;
  }
  GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
  GstClockTime now = gst_clock_get_time(clock) - base_time;
  // There is no window before the first read, which happens at once. At 60 frames a second a first
  // read at 100 ms opens the next window at 108.3 ms and closes it at 133.3 ms.
  if (std::optional<ReadPacing::Window> window = capture.pacing.next()) {
    while (now < window->latest) {
      {
        std::lock_guard guard(*self->lock);
        if (self->flushing) {
          gst_object_unref(clock);
          return GST_FLOW_FLUSHING;
        }
      }
      bool drew = capture.pixels->changed();
      if (drew && now >= window->earliest) break;
      GstClockTime until = drew ? window->earliest : window->latest;
      // The end is past now in both cases, so the unsigned difference cannot wrap. Rounding up
      // turns 2.3 ms into 3; rounding down would make the last fraction a wait of 0 and spin.
      auto limit = std::chrono::milliseconds((until - now + GST_MSECOND - 1) / GST_MSECOND);
      if (!capture.pixels->wait_for_change(limit, self->wake_fd)) {
        gst_object_unref(clock);
        return GST_FLOW_FLUSHING;
      }
      now = gst_clock_get_time(clock) - base_time;
    }
  }
  gst_object_unref(clock);
  capture.pacing.read_at(now);
  *running = now;
  return GST_FLOW_OK;
}

using Picture = std::shared_ptr<const tandor::x11::WindowPicture>;

// The picture's own memory goes downstream, not a copy (a 1920x1080 copy took about 1.7 ms); the
// window's next reads go elsewhere while the buffer holds it.
GstBuffer* picture_buffer(Picture picture) {
  auto row = static_cast<gsize>(picture->width()) * 4;
  auto size = row * static_cast<gsize>(picture->height());
  // The caps carry no stride, so downstream takes 1920 pixels as 7680 bytes a row; a picture with
  // padded rows cannot be handed over as it is and is copied row by row below.
  if (static_cast<gsize>(picture->stride()) == row) {
    auto* data = const_cast<std::uint8_t*>(picture->pixels());
    // The const_cast relies on the read-only flag: an element that wants to write has to copy
    // first. The heap-held Picture keeps the pixels alive until the buffer's memory is freed.
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, size, 0, size, new Picture(std::move(picture)),
                                       [](gpointer held) { delete static_cast<Picture*>(held); });
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map{};
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < picture->height(); ++y) {
    std::memcpy(map.data + row * static_cast<gsize>(y),
                picture->pixels() + static_cast<std::ptrdiff_t>(picture->stride()) * y, row);
  }
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

GstFlowReturn create(GstPushSrc* push, GstBuffer** out) {
  TandorWindowSrc* self = self_of(push);
  if (self->capture == nullptr) return GST_FLOW_FLUSHING;
  Capture& capture = *self->capture;
  GstClockTime running = GST_CLOCK_TIME_NONE;
  if (GstFlowReturn waited = wait_for_frame(self, &running); waited != GST_FLOW_OK) return waited;

  GstBuffer* buffer = nullptr;
  if (capture.pixels->read() && capture.pixels->pixels() != nullptr) {
    if (capture.pixels->width() != capture.width || capture.pixels->height() != capture.height) {
      GstCaps* caps = sized_caps(capture.pixels->width(), capture.pixels->height());
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, capture.fps_n, capture.fps_d, nullptr);
      // Set before the new caps are announced, since a query that comes back during the
      // announcement must already see the new size.
      g_atomic_int_set(&self->caps_width, capture.pixels->width());
      g_atomic_int_set(&self->caps_height, capture.pixels->height());
      bool changed = gst_base_src_set_caps(GST_BASE_SRC(push), caps) != 0;
      gst_caps_unref(caps);
      if (!changed) return GST_FLOW_NOT_NEGOTIATED;
    }
    buffer = picture_buffer(capture.pixels->picture());
    if (capture.last != nullptr) gst_buffer_unref(capture.last);
    capture.last = gst_buffer_ref(buffer);
  } else if (capture.last != nullptr) {
    // A new buffer is needed because the stamps set below would otherwise change the one already
    // sent.
    buffer = gst_buffer_copy(capture.last);
  } else {
    // Nothing was ever read (the window was unmapped from the start): black at the caps' size.
    auto size = static_cast<gsize>(capture.width) * 4 * static_cast<gsize>(capture.height);
    buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(buffer, 0, 0, size);
  }
  GST_BUFFER_PTS(buffer) = running;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = capture.pacing.period();
  *out = buffer;
  return GST_FLOW_OK;
}

}  // namespace

static void tandor_window_src_class_init(TandorWindowSrcClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  // start reads the xid once, so the property is marked as one to set no later than the ready
  // state.
  g_object_class_install_property(
      object_class, kPropXid,
      g_param_spec_ulong("xid", "Window", "The X window to capture", 0, G_MAXULONG, 0,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Window pixels source", "Source/Video",
                                        "Captures one X window's own contents through Composite", "tandor");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = start;
  base_class->stop = stop;
  base_class->get_caps = get_caps;
  base_class->fixate = fixate;
  base_class->set_caps = set_caps;
  base_class->unlock = unlock;
  base_class->unlock_stop = unlock_stop;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

static void tandor_window_src_init(TandorWindowSrc* self) {
  self->lock = new std::mutex;
  self->flushing = false;
  // Non-blocking, because unlock and unlock_stop use it with the lock held and must not hang
  // there.
  self->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  self->capture = nullptr;
  self->caps_width = 0;
  self->caps_height = 0;
  // Being live, it makes frames just in the playing state, and the pipeline does not wait for a
  // first one; the time format fits the running-time stamps create sets.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

namespace tandor::engine::capture {

void register_window_source() {
  // Repeated calls, even from several threads, register the factory once. Rank NONE keeps
  // automatic element selection from picking it, so it has to be asked for by name.
  static std::once_flag once;
  std::call_once(once, [] {
    gst_element_register(nullptr, kWindowSourceFactory, GST_RANK_NONE, tandor_window_src_get_type());
  });
}

}  // namespace tandor::engine::capture
