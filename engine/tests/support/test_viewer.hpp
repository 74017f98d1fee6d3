#pragma once
// Test support: a viewer made of the engine's own answer-side negotiation, joined to a share
// through the relay, decoding the video into a counter instead of a window.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace tandor::engine::testing {

struct ViewerFigures {
  std::uint64_t video_frames = 0;   // decoded
  std::uint64_t key_frames = 0;     // video key frames, as the depayloader hands them on
  std::uint64_t audio_packets = 0;  // RTP packets of the Opus stream
  // From the peer connection reaching Connected to the first decoded frame.
  std::optional<std::chrono::milliseconds> first_frame_after_connect{};
  std::vector<std::string> failures{};
};

// The sink every video branch ends in; frames are counted at its hand-offs.
inline constexpr const char* kFramesSink = "fakesink name=frames signal-handoffs=true sync=false";

struct ViewerOptions {
  // Without decoding, frames are counted after depayloading: a viewer that costs little, for
  // measuring the host.
  bool decode = true;
  // The engine viewer's receive buffering on the webrtcbin, so its delay counts too.
  bool receive_buffering = false;
  // What follows the decoder; it must end in a sink named "frames" with signal-handoffs set.
  std::string decoded_tail = kFramesSink;
  // Given the "frames" sink of the video branch once it exists, on a streaming thread.
  std::function<void(GstElement* sink)> on_frames_sink{};
  // Decodes the sound to 48 kHz mono, kept for `listen`; audio packets then count decoded buffers.
  bool decode_sound = false;
};

inline constexpr int kHeardRate = 48000;

class TestViewer {
 public:
  // Connects to the relay at `server` and joins the share `code`.
  TestViewer(std::string server, std::string code, ViewerOptions options = {});
  ~TestViewer();
  TestViewer(const TestViewer&) = delete;
  TestViewer& operator=(const TestViewer&) = delete;

  ViewerFigures figures() const;
  // Waits until `frames` more video frames than now were decoded, or `limit` passed.
  bool wait_for_frames(std::uint64_t frames, std::chrono::milliseconds limit) const;
  bool wait_for_audio(std::uint64_t packets, std::chrono::milliseconds limit) const;
  // With `decode_sound`: the next `length` of decoded sound (kHeardRate mono samples), or what
  // arrived of it within `limit`.
  std::vector<std::int16_t> listen(std::chrono::milliseconds length, std::chrono::milliseconds limit) const;
  // Closes the signalling connection and stops the pipeline.
  void leave();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::engine::testing
