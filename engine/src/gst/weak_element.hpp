#pragma once
// An element held without keeping it alive. GWeakRef must stay at one address, so this never
// moves or copies.

#include <gst/gst.h>

#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine {

class WeakElement {
 public:
  explicit WeakElement(GstElement* element) { g_weak_ref_init(&ref_, element); }
  WeakElement(const WeakElement&) = delete;
  WeakElement& operator=(const WeakElement&) = delete;
  ~WeakElement() { g_weak_ref_clear(&ref_); }

  // A reference of the caller's own, or empty once the element is gone.
  GstPtr<GstElement> get() const { return adopt(static_cast<GstElement*>(g_weak_ref_get(&ref_))); }

 private:
  mutable GWeakRef ref_;
};

}  // namespace tandor::engine
