/*
 * Chooses the settings of one capture: frame rate, encoder, size, audio source and bitrate.
 * choose_video_bitrate runs the steps that can fail first, then works out the bitrate, which needs
 * the size and the frame rate found before it. Target queries, the encoder selector and the line
 * output come in through the environment, and an empty one falls back to a default or to no value.
 * Values given in the quality options win over derived ones.
 */
#include "engine/src/media/bitrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/json/writer.hpp"

namespace tandor::engine {

namespace {

constexpr double kReferencePixels = 1920.0 * 1080.0;
constexpr uint32_t kDefaultFrameRate = 60;
constexpr Scale kDefaultSize{1920, 1080};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z change, whatever the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

uint32_t derived_frame_rate(int64_t window, const CaptureTargetQueries& target) {
  if (!target.refresh_rate) return kDefaultFrameRate;
  auto hz = target.refresh_rate(window);
  // 0 and 1 Hz are what drivers report when they do not know.
  if (!hz || *hz < 2) return kDefaultFrameRate;
  return *hz;
}

Scale measured_size(int64_t window, const CaptureTargetQueries& target) {
  std::optional<Scale> size;
  if (window != 0) {
    if (target.client_size) size = target.client_size(window);
  } else if (target.display_size) {
    size = target.display_size();
  }
  // A window of unknown size does not borrow the display's size. One zero side is enough to
  // discard the measurement, since a zero area would bring the bitrate down to its floor.
  if (!size || size->width == 0 || size->height == 0) return kDefaultSize;
  return *size;
}

std::optional<uint32_t> audio_target(bool no_audio, int64_t window, const CaptureTargetQueries& target) {
  if (no_audio) return std::nullopt;
  if (window == 0) return 0u;
  if (!target.owner_pid) return std::nullopt;
  auto pid = target.owner_pid(window);
  // Process id 0 counts as unknown: passed on, it would mean the whole output instead of no audio.
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

AutomaticBitrate automatic_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  // The factors are widened before the product, which could overflow 32 bits.
  double ratio = (static_cast<double>(height) * static_cast<double>(width)) / kReferencePixels;
  // 3840x2160 at 120 fps has four times the reference pixels: 4^0.8 is about 3.03, so base is
  // about 109130, raw 109000 and kbps 80000. 1280x720 at 60 fps gives about 9409, stepped to 9500.
  double base = std::pow(ratio, 0.8) * 18000.0 * (static_cast<double>(fps) / 60.0);
  // std::round rounds halves away from zero.
  double raw = std::round(base / 500.0) * 500.0;
  // Converting a double outside the uint32_t range is undefined, so it is brought into range
  // before the cast. raw keeps the unlimited value, from which capped() tells that the limit was
  // hit.
  double clamped = std::clamp(raw, 0.0, 4294967295.0);
  auto kbps = static_cast<uint32_t>(clamped);
  kbps = std::clamp(kbps, kMinAutomaticKbps, kMaxAutomaticKbps);
  return AutomaticBitrate{kbps, raw};
}

Result<CodecRequest> parse_codec_request(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (lower == "auto") return CodecRequest::Auto;
  if (lower == "h265" || lower == "hevc") return CodecRequest::H265;
  if (lower == "h264") return CodecRequest::H264;
  if (lower == "av1") return CodecRequest::Av1;
  return fail(fmt::format("unknown codec '{}' (expected auto, av1, h265 or h264)", lower));
}

std::string quality_status_json(std::string_view message) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("event")
      .string("automatic-bitrate-constrained")
      .key("message")
      .string(message)
      .end_object();
  return out;
}

namespace {

void emit_line(const BitrateEnvironment& environment, output::Stream stream, std::string_view line) {
  if (environment.lines) {
    environment.lines(stream, line);
  } else {
    output::write_line(stream, line);
  }
}

Result<uint32_t> chosen_frame_rate(const QualityArgs& quality, int64_t window, const CaptureTargetQueries& target) {
  uint32_t fps = 0;
  if (quality.fps) {
    if (*quality.fps == 0) return fail("fps must be greater than zero");
    fps = *quality.fps;
  } else {
    fps = derived_frame_rate(window, target);
  }
  // The cap holds for given and derived rates alike: a 144 Hz display is captured at 120 fps.
  return std::min(fps, kMaxFrameRate);
}

Result<EncoderChoice> chosen_encoder(const QualityArgs& quality, const BitrateEnvironment& environment) {
  auto request = parse_codec_request(quality.codec);
  if (!request) return std::unexpected(request.error());
  auto choice = environment.select_encoder ? environment.select_encoder(*request) : select_video_encoder(*request);
  if (!choice) return std::unexpected(choice.error());
  // Only an automatic request that missed the first candidate is announced; a codec asked for by
  // name is used silently. The candidate list must not be empty.
  if (*request == CodecRequest::Auto && choice->factory != auto_encoder_candidates().front().factory) {
    emit_line(environment, output::Stream::Out,
              fmt::format("Encoder auto-selected {} via {} fallback.", codec_name(choice->codec), choice->factory));
  }
  return *choice;
}

// The size the bitrate is sized for, and the output size when one was asked for.
struct ChosenSize {
  Scale size{};
  std::optional<Scale> output_size;
};

Result<ChosenSize> chosen_size(const QualityArgs& quality, int64_t window, const CaptureTargetQueries& target) {
  // Without a scale option the measured size still drives the bitrate, but output_size stays
  // empty.
  if (!quality.scale) return ChosenSize{measured_size(window, target), std::nullopt};
  auto scale = parse_scale(*quality.scale);
  if (!scale) return std::unexpected(scale.error());
  return ChosenSize{*scale, *scale};
}

uint32_t chosen_bitrate(const QualityArgs& quality, Scale size, uint32_t fps, const BitrateEnvironment& environment) {
  // A given bitrate is used as it stands: not held to 500..80000 and not announced.
  if (quality.bitrate) return *quality.bitrate;
  AutomaticBitrate automatic = automatic_bitrate(size.width, size.height, fps);
  uint32_t bitrate = automatic.kbps;
  emit_line(environment, output::Stream::Out,
            fmt::format("Video bitrate set automatically to {} kbps for {}x{} at {} fps.", bitrate, size.width,
                        size.height, fps));
  // Decided on raw, so a bitrate that steps to exactly 80000 is not reported.
  if (automatic.capped()) {
    std::string message = fmt::format("Automatic quality is limited to {} Mbps at {}x{} and {} fps", bitrate / 1000,
                                      size.width, size.height, fps);
    emit_line(environment, output::Stream::Out, "[quality-status] " + quality_status_json(message));
    emit_line(environment, output::Stream::Err,
              fmt::format("[quality] automatic video bitrate capped at {} kbps; {}x{} at {} fps is quality-constrained",
                          bitrate, size.width, size.height, fps));
  }
  return bitrate;
}

}  // namespace

Result<CaptureSettings> choose_video_bitrate(const QualityArgs& quality, int64_t window,
                                             const BitrateEnvironment& environment) {
  const CaptureTargetQueries& target = environment.target;
  auto fps = chosen_frame_rate(quality, window, target);
  if (!fps) return std::unexpected(fps.error());
  auto choice = chosen_encoder(quality, environment);
  if (!choice) return std::unexpected(choice.error());
  auto size = chosen_size(quality, window, target);
  if (!size) return std::unexpected(size.error());

  CaptureSettings settings;
  settings.audio_target = audio_target(quality.no_audio, window, target);
  // The settings keep only a view, so the factory name must outlive them.
  settings.encoder = choice->factory;
  settings.window = window;
  settings.output_size = size->output_size;
  settings.bitrate = chosen_bitrate(quality, size->size, *fps, environment);
  settings.fps = *fps;
  settings.codec = choice->codec;
  return settings;
}

}  // namespace tandor::engine
