/*
 * Numbers the buffers passing a pad and keeps the numbers of the key frames. The probe runs on the
 * pipeline's streaming thread while the caller waits on the bus, so both go through the mutex in
 * Seen.
 */
#include "engine/tests/support/key_frames.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tandor::engine::testing {
namespace {

struct Seen {
  std::mutex mutex;
  int buffers = 0;
  std::vector<int> key_frames;
};

GstPadProbeReturn note(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  std::lock_guard lock(seen.mutex);
  int number = seen.buffers++;
  // GStreamer marks frames that depend on others as delta units; a buffer without the flag is a
  // key frame.
  if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
    seen.key_frames.push_back(number);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::vector<int> key_frames_of_run(GstElement* pipeline, GstPad* pad, std::chrono::seconds limit) {
  Seen seen;
  // Added before playing starts, so the first buffer gets number 0.
  gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, note, &seen, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(limit.count()) * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(end, nullptr) << "the pipeline did not end";
  if (end != nullptr) {
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS) << "the pipeline failed";
    gst_message_unref(end);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // The probe holds a pointer to the local `seen`, so it has to go before this function returns.
  gst_pad_remove_probe(pad, probe);
  std::lock_guard lock(seen.mutex);
  return seen.key_frames;
}

}  // namespace tandor::engine::testing
