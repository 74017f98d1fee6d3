#pragma once
// Ownership of GStreamer objects: one reference each, released when the holder goes away.

#include <gst/gst.h>
#include <memory>

namespace tandor::engine {

struct GstObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};

// Holds one reference to a GstObject subtype (element, pad, bus, ...).
template <class T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GstPtr<T> adopt(T* object) {
  return GstPtr<T>(object);
}

// Adds a reference of our own to an object we were only lent.
template <class T>
GstPtr<T> share(T* object) {
  if (object != nullptr) gst_object_ref(object);
  return GstPtr<T>(object);
}

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tandor::engine
