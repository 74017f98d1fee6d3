/*
 * Looks up a property by name on a live object and converts between its text and numeric values,
 * so that callers need not know which properties or values the installed element offers. Each
 * function checks the property's type first and leaves the object untouched when the lookup fails.
 */
#include "engine/src/media/gst_properties.hpp"

#include <string>

namespace tandor::engine {

namespace {

// The name is copied to get a terminated string. The returned specification belongs to the
// object's class, so callers must not free it; null means there is no such property.
GParamSpec* find_property(GObject* object, std::string_view name) {
  std::string terminated(name);
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), terminated.c_str());
}

}  // namespace

bool has_property(GObject* object, std::string_view name) { return find_property(object, name) != nullptr; }

bool set_enum_by_text(GObject* object, std::string_view property, std::string_view value) {
  GParamSpec* param = find_property(object, property);
  if (param == nullptr || !G_IS_PARAM_SPEC_ENUM(param)) return false;
  GEnumClass* enum_class = G_PARAM_SPEC_ENUM(param)->enum_class;
  std::string text(value);
  const GEnumValue* found = g_enum_get_value_by_nick(enum_class, text.c_str());
  if (found == nullptr) found = g_enum_get_value_by_name(enum_class, text.c_str());
  if (found == nullptr) return false;
  g_object_set(object, param->name, found->value, nullptr);
  return true;
}

namespace {

// x264enc's "tune" is a set of flags rather than an enumeration.
bool set_flag_by_text(GObject* object, std::string_view property, std::string_view value) {
  GParamSpec* param = find_property(object, property);
  if (param == nullptr || !G_IS_PARAM_SPEC_FLAGS(param)) return false;
  std::string text(value);
  const GFlagsValue* flag = g_flags_get_value_by_nick(G_PARAM_SPEC_FLAGS(param)->flags_class, text.c_str());
  if (flag == nullptr) return false;
  // This writes the whole mask, so flags that were set before are cleared unless the new value
  // contains them.
  g_object_set(object, param->name, flag->value, nullptr);
  return true;
}

}  // namespace

void set_choice(GObject* object, std::string_view name, std::string_view value) {
  // A property is either an enumeration or a set of flags, so at most one of the two calls changes
  // anything. Both results are dropped on purpose: a missing choice is not an error here.
  if (!set_enum_by_text(object, name, value)) set_flag_by_text(object, name, value);
}

std::string enum_nick(GObject* object, std::string_view property) {
  GParamSpec* param = find_property(object, property);
  if (param == nullptr || !G_IS_PARAM_SPEC_ENUM(param)) return {};
  gint value = 0;
  g_object_get(object, param->name, &value, nullptr);
  // A number without a registered entry yields null, which becomes an empty string below.
  const GEnumValue* found = g_enum_get_value(G_PARAM_SPEC_ENUM(param)->enum_class, value);
  return found != nullptr ? std::string(found->value_nick) : std::string();
}

}  // namespace tandor::engine
