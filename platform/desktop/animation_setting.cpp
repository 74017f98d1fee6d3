/*
 * Answers whether desktop animations are wanted, trying three sources in order: a process-wide
 * override, the GNOME setting, and true when that setting is not available. The constructor looks
 * the setting up once; its value is read afresh on each call.
 */
#include "platform/desktop/animation_setting.hpp"

#include <gio/gio.h>

#include <atomic>

namespace tandor::platform {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

constexpr int kNoOverride = -1;
// Holds -1 for no override, otherwise 0 or 1. Relaxed access is enough because no other data is
// published with it.
std::atomic<int> pinned{kNoOverride};

}  // namespace

AnimationSetting::AnimationSetting() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  // Looked up first: g_settings_new aborts the process for a schema that is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return;
  // The settings object keeps its own reference to the schema, so ours is dropped either way.
  if (g_settings_schema_has_key(schema, kKey)) settings_ = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
}

AnimationSetting::~AnimationSetting() {
  if (settings_ != nullptr) g_object_unref(settings_);
}

bool AnimationSetting::enabled() const {
  if (int value = pinned.load(std::memory_order_relaxed); value != kNoOverride) return value != 0;
  if (settings_ == nullptr) return true;
  return g_settings_get_boolean(static_cast<GSettings*>(settings_), kKey) != FALSE;
}

void override_animation_setting(std::optional<bool> enabled) {
  pinned.store(enabled ? static_cast<int>(*enabled) : kNoOverride, std::memory_order_relaxed);
}

}  // namespace tandor::platform
