/*
 * Drops a viewer's buffers until a key frame arrives after arming. The state moves only from
 * Closed to Armed to Open, so arming again cannot shut an open gate.
 */
#include "engine/src/host/keyframe_gate.hpp"

namespace tandor::engine::host {
namespace {

bool is_key_frame(GstBuffer* buffer) { return buffer != nullptr && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT); }

GstPadProbeReturn hold_back(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& gate = **static_cast<std::shared_ptr<KeyframeGate>*>(data);
  GstBuffer* buffer = nullptr;
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info); list != nullptr && gst_buffer_list_length(list) > 0) {
    // A list passes or drops whole, judged by its first buffer; an empty list counts as no key
    // frame.
    buffer = gst_buffer_list_get(list, 0);
  }
  return gate.pass(is_key_frame(buffer)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

}  // namespace

void KeyframeGate::arm() {
  State closed = State::Closed;
  state_.compare_exchange_strong(closed, State::Armed);
}

bool KeyframeGate::pass(bool key_frame) {
  State state = state_.load();
  // A key frame that arrives while the gate is Closed is dropped too, so a new one is needed after
  // arming.
  if (state == State::Armed && key_frame) {
    state_.compare_exchange_strong(state, State::Open);
    return true;
  }
  return state == State::Open;
}

void install_keyframe_gate(GstPad* pad, std::shared_ptr<KeyframeGate> gate) {
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    hold_back, new std::shared_ptr<KeyframeGate>(std::move(gate)),
                    [](gpointer data) { delete static_cast<std::shared_ptr<KeyframeGate>*>(data); });
}

}  // namespace tandor::engine::host
