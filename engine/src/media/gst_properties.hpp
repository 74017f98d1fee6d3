#pragma once
// Setting element properties that may not exist, or whose enumeration may lack a value, in
// the GStreamer version at hand.

#include <gst/gst.h>

#include <memory>
#include <string>
#include <string_view>

namespace tandor::engine {

struct GstCapsUnref {
  void operator()(GstCaps* caps) const {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

bool has_property(GObject* object, std::string_view name);

// Sets an enumeration property from a value's nick or name. False, with nothing changed, when
// the property is missing, is not an enumeration, or has no such value.
bool set_enum_by_text(GObject* object, std::string_view property, std::string_view value);

// An enumeration or a set of flags, whichever the element has, from a value's nick; nothing
// changes when the property or the value is missing.
void set_choice(GObject* object, std::string_view name, std::string_view value);

// The nick of an enumeration property's current value; empty when it cannot be read.
std::string enum_nick(GObject* object, std::string_view property);

}  // namespace tandor::engine
