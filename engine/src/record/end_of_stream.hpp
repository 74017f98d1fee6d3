#pragma once
// Ending a live pipeline's stream without waiting on its streaming threads. The event goes to
// every source, and a source takes it only once its streaming thread lets go of its stream lock;
// a thread held downstream (behind a sending WebRTC element whose transport never came up, for
// one) holds that lock for as long as it is held. The event is sent from a thread of its own, and
// when that send is still waiting after a while, the sources' outputs are flushed, which lets
// every held streaming thread go.

#include <gst/gst.h>

#include <chrono>

namespace tandor::engine {

inline constexpr std::chrono::milliseconds kEndOfStreamSendLimit{2000};
// After the flush, for the send to notice.
inline constexpr std::chrono::milliseconds kEndOfStreamFlushLimit{1000};

enum class EndOfStream {
  Sent,     // every source took the event
  Flushed,  // held up: the outputs were flushed, so the event reaches no sink
  Stuck,    // still held up after the flush; the send finishes by itself if ever
};

EndOfStream send_end_of_stream(GstElement* pipeline);

// Pushes a flush start out of every source element inside `bin`, at any depth. Flush start is
// not serialised, so it passes a pad whose streaming thread is busy or blocked, and it wakes
// every blocked push, query and pad probe downstream.
void flush_source_outputs(GstBin* bin);

}  // namespace tandor::engine
