#pragma once
// `tandor loopback`: the host's capture and encode path sent through one webrtcbin into a
// second one in the same pipeline, received with the viewer's chains and shown in a viewer
// window or written to a file. No relay, no second process, no sound source.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/bitrate.hpp"
#include "engine/src/media/video_codec.hpp"
#include "engine/src/viewer/receive/receive_dispatch.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine {

// The shown viewer window, or the path of the file to write.
using LoopbackOutput = std::variant<viewer::PlaybackWindow, std::string>;

// A requested sink pad of a webrtcbin, linked to an upstream source pad.
struct WebrtcSinkLink {
  GstPtr<GstElement> webrtcbin;
  GstPtr<GstPad> pad;
};
Result<WebrtcSinkLink> link_to_webrtcbin_sink(GstElement* webrtcbin, GstPad* source);
// Unlinks the pad from its peer and gives it back to the webrtcbin.
void release_webrtcbin_sink(WebrtcSinkLink& link);

// What the end of a loopback run cleans up on the receiving side, and whether the two peers
// ever connected.
struct LoopbackReceiver {
  GstElement* webrtcbin = nullptr;
  gulong pad_added = 0;
  std::shared_ptr<viewer::ReceiveWorkerState> workers;
  std::shared_ptr<std::atomic<bool>> connected;
};

// A flag raised once `webrtcbin`'s peer connection (ICE and DTLS both) has been connected.
std::shared_ptr<std::atomic<bool>> watch_peer_connected(GstElement* webrtcbin);

// "the two WebRTC peers never connected within {seconds} s"
Error peers_never_connected(std::uint64_t seconds);

// Plays the pipeline until `seconds` have passed, `window_open` turns false (checked at least
// every 200 ms), or the pipeline ends or fails; then ends the stream, drains, disconnects the
// pad handler, joins the receive workers and stops the pipeline. The first error wins; a
// worker error is joined after it. A run whose time ran out, or whose stream ended, before the
// peers ever connected fails with `peers_never_connected`; one the viewer closed does not.
Status run_pipeline_until_done(GstElement* pipeline, std::uint64_t seconds, const std::function<bool()>& window_open,
                               LoopbackReceiver receiver);

// Links an encoder's output through the RTP payloader into a caps filter holding the caps the
// host offers (profile and level included) and returns that filter, ready for a webrtcbin.
Result<GstPtr<GstElement>> link_loopback_video(GstBin* bin, GstElement* encoded, VideoCodec codec, std::uint32_t fps);

Status run_loopback_command(const CaptureSettings& settings, LoopbackOutput output, std::uint64_t seconds);

// The dispatcher's arm: settings, the settings line, the window with `--show`, the run, and
// the report of the written file without it.
Status run_loopback_subcommand(const Loopback& loopback);

}  // namespace tandor::engine
