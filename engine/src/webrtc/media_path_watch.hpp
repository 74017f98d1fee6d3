#pragma once
// A media path that has died is found by what still arrives on it. Once a pair is nominated,
// libnice in GStreamer 1.22 never fails it: webrtcbin makes the agent without consent freshness
// (construct-only), and its keepalives are indications nobody answers. Its "keepalive-conncheck"
// does not fit either: the checks go out on the fixed 25 s Tr grid and give up after 7.5 s
// (500 ms doubling, 3 retransmissions), so a dead path is found 7.5 to 32.5 s after the last
// packet, past RFC 7675's 30 s, and an 8 s outage that covers one check ends the stream.
//
// Every packet the ICE transport hands up counts (DTLS, SRTP and SRTCP; STUN stays inside the
// agent): a viewer gets the host's RTP and sender reports, a host gets the viewer's receiver
// reports and feedback. A peer that sends anything sends at least one RTCP packet every 7.5 s
// (RFC 3550's 5 s minimum times its 1.5 spread), so the longest silence an 8 s outage leaves is
// about 15.5 s; 20 s keeps clear of it and, checked every second, gives up within 21 s.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace tandor::engine::webrtc {

inline constexpr std::chrono::milliseconds kMediaPathSilenceLimit{20'000};
inline constexpr std::chrono::milliseconds kMediaPathCheckPeriod{1'000};

// The rule, apart from GStreamer: arrivals are noted from any thread, and the path counts as
// lost once, the first time it has been silent for `limit` since a packet came. A path on which
// nothing has come yet is not judged: a join without a route is the ICE agent's to fail.
class MediaPathSilence {
 public:
  explicit MediaPathSilence(const Clock& clock, std::chrono::milliseconds limit = kMediaPathSilenceLimit);

  void note_arrival();
  // True exactly once, at the first call that finds the path silent for the limit.
  bool lost_now();

 private:
  const Clock& clock_;
  std::chrono::milliseconds limit_;
  Clock::MonotonicTime start_;
  std::atomic<std::uint64_t> last_arrival_{0};  // ms since `start_`, plus one; 0 is none yet
  std::atomic<bool> reported_{false};
};

// "the connection to the {other_side} was lost: nothing arrived from it for 20 s"
std::string media_path_lost_reason(std::string_view other_side);

// Notes every packet that reaches the ICE transports of `webrtcbin` (its nicesrc elements, also
// those made later) and, while the element plays, calls `on_lost` once from the system clock's
// thread when the path has been silent for the limit. Holds only a weak reference to the element:
// the watch ends with it.
void watch_media_path(GstElement* webrtcbin, std::function<void()> on_lost, const Clock& clock = system_clock());

}  // namespace tandor::engine::webrtc
