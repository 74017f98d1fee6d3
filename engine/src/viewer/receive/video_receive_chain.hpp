#pragma once
// The video branch behind a claimed RTP pad: depayload, parse and decode, then either the
// viewer window (playout queue, overlay, X video sink) or a Matroska file encoded again.

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"
#include "engine/src/viewer/playout_sync.hpp"
#include "engine/src/viewer/receive/receive_dispatch.hpp"
#include "engine/src/viewer/receive/receive_elements.hpp"

namespace tandor::engine::viewer {

struct VideoCodecRow {
  std::string_view encoding;
  std::string_view depayloader;
  std::string_view parser;
  std::string_view decoder;
  std::string_view file_encoder;
};

// The row of an RTP encoding name (exact match), or nothing.
std::optional<VideoCodecRow> video_codec_row(std::string_view encoding);

// "software" in TANDOR_AV1_DECODER picks the software AV1 decoder, for the window only.
std::string_view video_decoder_factory(const VideoCodecRow& row, bool window_target,
                                       const std::optional<std::string>& av1_decoder);

// An "a-framerate" text the overlay may start from: digits after an optional "+", 1 to 480.
std::optional<std::uint32_t> parse_frame_rate_hint(std::string_view text);

// xvimagesink when the X server gives it a usable adaptor, else ximagesink; checked once per process.
std::string window_sink_factory();

Result<ReceiveElement> make_playout_queue(std::string_view role);
Result<ReceiveElement> make_video_overlay(std::string_view role);
Result<ReceiveElement> make_video_converter(std::string_view role);
Result<ReceiveElement> make_video_sink(std::string_view role);
Result<ReceiveElement> make_file_encoder(std::string_view role, const std::string& factory);
Result<ReceiveElement> make_file_parser(std::string_view role, const std::string& factory);
Result<ReceiveElement> make_file_muxer(std::string_view role);
Result<ReceiveElement> make_file_sink(std::string_view role, const std::string& path);

// A software video element with "n-threads" spreads each frame over a few cores.
void use_a_few_cores(GstElement* element);

// The window sink's own settings: shown against the clock, never prerolled, at most 40 ms late.
void tune_video_sink(GstElement* sink);

// How the window's sink scales: ximagesink not at all, xvimagesink in hardware.
enum class WindowSink { XImage, XVideo };

// What puts frames on the viewer window, in link order: the overlay element wired to the window,
// conversion on a few cores, scaling on a few cores (to the window for ximagesink; for XVideo
// only up, to the size `follow_window_size` keeps), and the window's sink with the controls
// blended at its input. `watch` and `preview` both show through it.
Result<std::vector<ReceiveElement>> make_window_display(const PlaybackWindowHandles& handles, std::string_view role);

// The same chain into a sink made and pointed at the window already (or a stand-in with its caps).
Result<std::vector<ReceiveElement>> make_window_display_into(const PlaybackWindowHandles& handles, std::string_view role,
                                                             ReceiveElement sink, WindowSink kind);

// Points the sink at the viewer window, read under the record's lock.
Status set_window_handle(const ReceiveElement& sink, ViewerWindowRecord& record);

// The first decoded buffer moves the tracker on; the probe then removes itself.
Status install_first_frame_probe(GstPad* decoder_src, const ConnectionStageTracker& tracker);

Status build_video_receive_chain(GstElement* pipeline, GstPad* pad, VideoReceiveTarget target,
                                 std::shared_ptr<MediaProgressCounters> progress, std::shared_ptr<PlayoutSync> sync,
                                 const std::string& role);

}  // namespace tandor::engine::viewer
