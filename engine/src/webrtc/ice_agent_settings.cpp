/*
 * Reaches through webrtcbin's ICE object to the agent inside it and sets the idle timeout, testing
 * for each property first because GObject logs a warning about a missing one.
 */
#include "engine/src/webrtc/ice_agent_settings.hpp"

#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine::webrtc {

void apply_ice_agent_settings(GstElement* webrtcbin) {
  GObject* ice = nullptr;
  if (has_property(G_OBJECT(webrtcbin), "ice-agent")) g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  GObject* agent = nullptr;
  if (has_property(ice, "agent")) g_object_get(ice, "agent", &agent, nullptr);
  if (agent != nullptr) {
    if (has_property(agent, "idle-timeout")) g_object_set(agent, "idle-timeout", kIceIdleTimeoutMs, nullptr);
    // g_object_get returned a new reference, which is ours to release.
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace tandor::engine::webrtc
