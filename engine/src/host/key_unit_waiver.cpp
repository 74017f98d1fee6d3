/*
 * Lifts the encoder's key frame interval for one key frame and then puts it back. waive_once()
 * sets the property to 0 and leaves a probe on the source pad; the probe restores the interval and
 * removes itself. Both sides change the property and `waived` under the state's mutex.
 */
#include "engine/src/host/key_unit_waiver.hpp"

namespace tandor::engine::host {
namespace {

constexpr const char* kInterval = "min-force-key-unit-interval";

GstPadProbeReturn restore_at_key_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Delta frames leave the waiver pending.
  if (buffer == nullptr || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_OK;
  auto& state = **static_cast<std::shared_ptr<KeyUnitWaiver::State>*>(data);
  std::lock_guard lock(state.mutex);
  g_object_set(GST_PAD_PARENT(pad), kInterval, state.interval, nullptr);
  state.waived = false;
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

KeyUnitWaiver::KeyUnitWaiver(GstElement* encoder) : encoder_(share(encoder)), state_(std::make_shared<State>()) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), kInterval) != nullptr) {
    // Read once: every restore writes this value back.
    g_object_get(encoder, kInterval, &state_->interval, nullptr);
  }
}

void KeyUnitWaiver::waive_once() {
  std::lock_guard lock(state_->mutex);
  // A waiver already pending lets this request through too.
  if (state_->interval == 0 || state_->waived) return;
  auto src = adopt(gst_element_get_static_pad(encoder_.get(), "src"));
  if (!src) return;
  state_->waived = true;
  g_object_set(encoder_.get(), kInterval, guint64{0}, nullptr);
  // The probe owns its own reference to the state, so it can outlive the waiver object.
  gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, restore_at_key_frame, new std::shared_ptr<State>(state_),
                    [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

}  // namespace tandor::engine::host
