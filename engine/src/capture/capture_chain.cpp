#include "engine/src/capture/capture_chain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "engine/src/capture/window_source.hpp"
#include "engine/src/capture/window_watch.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/media/encoder_speed.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::engine::capture {
namespace {

constexpr int64_t kForcedKeyUnitIntervalNs = 1'000'000'000;
// Four threads bring a 1920x1080 conversion to about 3 ms; more gain little on a busy machine.
constexpr int kConvertThreads = 4;

bool is_hardware_encoder(std::string_view encoder) {
  for (VideoCodec codec : {VideoCodec::Av1, VideoCodec::H265, VideoCodec::H264}) {
    for (const auto& candidate : encoder_candidates(codec)) {
      if (candidate.factory == encoder) return candidate.hardware;
    }
  }
  return false;
}

// The AV1 software encoders name their kbit/s target differently.
std::string_view bitrate_property(std::string_view encoder) {
  if (encoder == "av1enc" || encoder == "svtav1enc") return "target-bitrate";
  return "bitrate";
}

// Sets an integer property of any width, kept within the property's own range so an odd value
// never trips a GLib warning.
void set_integer(GObject* object, std::string_view name, int64_t value) {
  std::string terminated(name);
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(object), terminated.c_str());
  if (param == nullptr) return;
  if (G_IS_PARAM_SPEC_INT(param)) {
    auto* range = G_PARAM_SPEC_INT(param);
    g_object_set(object, param->name, static_cast<gint>(std::clamp<int64_t>(value, range->minimum, range->maximum)),
                 nullptr);
  } else if (G_IS_PARAM_SPEC_UINT(param)) {
    auto* range = G_PARAM_SPEC_UINT(param);
    g_object_set(object, param->name, static_cast<guint>(std::clamp<int64_t>(value, range->minimum, range->maximum)),
                 nullptr);
  } else if (G_IS_PARAM_SPEC_INT64(param)) {
    auto* range = G_PARAM_SPEC_INT64(param);
    g_object_set(object, param->name, static_cast<gint64>(std::clamp<int64_t>(value, range->minimum, range->maximum)),
                 nullptr);
  } else if (G_IS_PARAM_SPEC_UINT64(param)) {
    auto* range = G_PARAM_SPEC_UINT64(param);
    auto wanted = static_cast<guint64>(std::max<int64_t>(value, 0));
    g_object_set(object, param->name, std::clamp<guint64>(wanted, range->minimum, range->maximum), nullptr);
  }
}

void set_boolean(GObject* object, std::string_view name, bool value) {
  std::string terminated(name);
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(object), terminated.c_str());
  if (param == nullptr || !G_IS_PARAM_SPEC_BOOLEAN(param)) return;
  g_object_set(object, param->name, value ? TRUE : FALSE, nullptr);
}

}  // namespace

Status require_factories(std::span<const std::string_view> factories, std::string_view prefix,
                         std::string_view suffix) {
  std::string missing;
  for (std::string_view factory : factories) {
    if (factory_exists(factory)) continue;
    if (!missing.empty()) missing += ", ";
    missing += factory;
  }
  if (missing.empty()) return {};
  return fail(fmt::format("{}{}{}", prefix, missing, suffix));
}

Status check_capture_elements(const CaptureSettings& settings) {
  register_window_source();
  std::string_view source = settings.window == 0 ? "ximagesrc" : kWindowSourceFactory;
  std::array<std::string_view, 5> factories{source, "videoconvert", "videoscale", settings.encoder,
                                            parser_factory(settings.codec)};
  return require_factories(factories, "missing GStreamer elements: ",
                           ". Is the graphics driver and matching hardware encoder available?");
}

std::string capture_description_for(const CaptureSettings& settings, const CaptureSource& source) {
  // Hardware encoders take NV12; the software ones want planar I420.
  std::string_view format = is_hardware_encoder(settings.encoder) ? "NV12" : "I420";
  // Every frame is scaled to the size fixed here, so a window resized mid-share never reaches
  // the encoder as new caps (which x264 refuses) and viewers keep one stream; the square pixels
  // make a new shape come out letterboxed rather than as another aspect ratio. 4:2:0 encoders
  // refuse odd sizes, and windows often have them: the odd row or column is dropped.
  std::string size;
  if (settings.output_size) {
    size = fmt::format(",width={},height={},pixel-aspect-ratio=1/1", settings.output_size->width,
                       settings.output_size->height);
  } else if (source.width > 1 && source.height > 1) {
    size = fmt::format(",width={},height={},pixel-aspect-ratio=1/1", source.width & ~1, source.height & ~1);
  }
  // Conversion alone takes about 7 ms a 1920x1080 frame on one thread, and ran on the encoder's
  // thread, so the two together missed the 16.7 ms of a frame at 60 fps: conversion and scaling
  // are split over threads, and the one-frame queue lets the encoder work on the previous frame
  // meanwhile. The leaky queue still drops the oldest capture when both fall behind. The names
  // let a latency trace tell the stages apart.
  return fmt::format(
      "{} ! video/x-raw,framerate={}/1 ! queue name=capture-queue max-size-buffers=3 leaky=downstream ! "
      "videoconvert name=convert n-threads={} ! videoscale name=scale n-threads={} ! video/x-raw,format={}{} ! "
      "queue name=encoder-queue max-size-buffers=1 ! {} name=stream-encoder {}={} ! {}",
      capture_element_description(source), settings.fps, kConvertThreads, kConvertThreads, format, size,
      settings.encoder, bitrate_property(settings.encoder), settings.bitrate, parser_factory(settings.codec));
}

Result<std::string> build_capture_description(const CaptureSettings& settings) {
  register_window_source();
  if (settings.window == 0) return capture_description_for(settings, CaptureSource{.whole_display = true});
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection.error()));
  auto source = resolve_capture_source(*connection, settings.window);
  if (!source) return fail(std::move(source.error()));
  return capture_description_for(settings, *source);
}

Result<GstPtr<GstElement>> parse_capture_bin(const std::string& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  // The parser hands out a floating reference; own it before anything can drop it.
  if (bin != nullptr) gst_object_ref_sink(bin);
  return capture_chain_build_error(bin, error);
}

GstPtr<GstElement> find_stream_encoder(GstElement* bin) {
  if (bin == nullptr || !GST_IS_BIN(bin)) return nullptr;
  return adopt(gst_bin_get_by_name(GST_BIN(bin), "stream-encoder"));
}

void set_gop_size(GstElement* encoder, int32_t frames) {
  GObject* object = G_OBJECT(encoder);
  if (has_property(object, "gop-size")) {
    set_integer(object, "gop-size", frames);
  } else {
    set_integer(object, "key-int-max", frames);
  }
}

void configure_video_encoder(GstElement* encoder, std::string_view encoder_name, bool not_av1, uint32_t fps) {
  GObject* object = G_OBJECT(encoder);
  int64_t gop = std::min<int64_t>(2 * static_cast<int64_t>(fps), std::numeric_limits<int32_t>::max());
  set_gop_size(encoder, static_cast<int32_t>(gop));
  set_integer(object, "min-force-key-unit-interval", kForcedKeyUnitIntervalNs);

  if (encoder_name.starts_with("nv")) {
    // Older NVENC elements lack the P1..P7 presets.
    if (!set_enum_by_text(object, "preset", "p5")) set_enum_by_text(object, "preset", "low-latency-hq");
    set_choice(object, "tune", "low-latency");
    set_choice(object, "rc-mode", "cbr");
    set_boolean(object, "spatial-aq", true);
    return;
  }
  if (!not_av1) return;
  if (encoder_name == "x264enc" || encoder_name == "x265enc") {
    apply_realtime_speed(encoder, encoder_name);
  } else {
    set_choice(object, "rate-control", "cbr");
  }
}

Result<CaptureBin> build_capture_bin(const CaptureSettings& settings) {
  auto description = build_capture_description(settings);
  if (!description) return fail(std::move(description.error()));
  auto bin = parse_capture_bin(*description);
  if (!bin) return fail(std::move(bin.error()));
  auto encoder = require_named_encoder(find_stream_encoder(bin->get()));
  if (!encoder) return fail(std::move(encoder.error()));
  configure_video_encoder(encoder->get(), settings.encoder, settings.codec != VideoCodec::Av1, settings.fps);
  if (auto watched = watch_captured_window(bin->get(), static_cast<x11::WindowId>(settings.window)); !watched) {
    return fail(std::move(watched.error()));
  }
  return CaptureBin{std::move(*bin), std::move(*encoder)};
}

}  // namespace tandor::engine::capture
