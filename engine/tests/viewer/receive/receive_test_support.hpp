#pragma once
// Pads and sources the receive tests hand to the branch builders in place of a webrtcbin's.

#include <gst/gst.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine::viewer::testing {

// An unlinked, active source pad whose current caps are `caps` (none when null).
GstPtr<GstPad> pad_with_caps(const char* caps);

GstPtr<GstElement> new_pipeline();
std::size_t child_count(GstElement* bin);

// A bin parsed from `description` whose unlinked source pad is ghosted, added to `pipeline`.
// Its pad is held at the first buffer (events pass), the way a new webrtcbin pad waits for
// its branch; release() lets data flow.
class HeldSource {
 public:
  HeldSource(GstElement* pipeline, const std::string& description);
  ~HeldSource();

  GstPad* pad() const { return pad_.get(); }
  // True once a buffer waits at the pad (its caps are set by then).
  bool wait_held(std::chrono::milliseconds limit);
  void release();

 private:
  static GstPadProbeReturn hold(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  GstPtr<GstPad> pad_;
  gulong probe_ = 0;
  std::promise<void> held_;
  std::future<void> held_future_;
  bool signalled_ = false;
};

// The first message of `types` on the pipeline's bus within `limit`, or null.
GstMessage* wait_for_message(GstElement* pipeline, GstMessageType types, std::chrono::milliseconds limit);

// H.264 RTP as a webrtcbin would hand it out.
std::string h264_rtp_description(int frames);
std::string opus_rtp_description(int buffers);

}  // namespace tandor::engine::viewer::testing
