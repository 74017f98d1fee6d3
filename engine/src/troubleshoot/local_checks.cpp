/*
 * Checks whether this machine has what the program needs to capture, encode, decode and play, and
 * words each finding for the user. The system is reached through a set of probe functions, so the
 * checks themselves only turn probe answers into a status and a detail text. The runtime check
 * goes first and decides whether the others run at all; when it does not pass, they are filled in
 * as inconclusive. Element checks share one lookup that returns the missing names, where an empty
 * list means that everything is present. No check starts a stream, so a pass speaks of
 * availability only.
 */
#include "engine/src/troubleshoot/local_checks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gst/gst.h>

#include "platform/x11/connection.hpp"
#include "platform/x11/windows.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>

namespace tandor::engine::troubleshoot {
namespace {

// The Linux elements of each path (X capture, software or VA decoding, X video output, PulseAudio).
constexpr std::array<std::string_view, 6> kRuntimeFactories{"webrtcbin",   "nicesrc",     "nicesink",
                                                            "dtlssrtpenc", "dtlssrtpdec", "rtpbin"};
constexpr std::array<std::string_view, 3> kCaptureFactories{"ximagesrc", "videoconvert", "videoscale"};
constexpr std::array<std::string_view, 3> kDecodeH265{"rtph265depay", "h265parse", "avdec_h265"};
constexpr std::array<std::string_view, 3> kDecodeH264{"rtph264depay", "h264parse", "avdec_h264"};
constexpr std::array<std::string_view, 3> kRender{"overlaycomposition", "videoconvert", "ximagesink"};
constexpr std::array<std::string_view, 5> kHostAudio{"pulsesrc", "audioconvert", "audioresample", "opusenc",
                                                     "rtpopuspay"};
constexpr std::array<std::string_view, 3> kReceiveAudio{"rtpopusdepay", "opusdec", "volume"};
constexpr std::string_view kAudioSink = "pulsesink";

std::string plain_list(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ","));
}

// Sorting puts equal names side by side, which std::unique needs in order to drop them: the lists
// {b, a} and {b} come out as "a,b".
std::string merged_list(std::vector<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return plain_list(all);
}

// Each result in these checks is made here, so none of them is marked repairable.
TroubleshootCheck check(TroubleshootCheckId id, CheckStatus status, std::string detail) {
  return TroubleshootCheck{.id = id, .status = status, .detail = std::move(detail), .repairable = false};
}

TroubleshootCheck runtime_check(const LocalCheckProbes& probes) {
  constexpr auto id = TroubleshootCheckId::Runtime;
  // Initialization has to come before the factory lookups, because GStreamer's registry can be
  // queried only once it has succeeded.
  if (!probes.init_runtime()) {
    return check(id, CheckStatus::Fail, "GStreamer runtime could not initialize. Repair or update Tandor, then retry.");
  }
  auto missing = missing_factories(kRuntimeFactories, probes.factory_exists);
  if (!missing.empty()) {
    return check(id, CheckStatus::Fail,
                 fmt::format("Missing runtime factories: {}. Repair or update Tandor, then retry.", plain_list(missing)));
  }
  return check(id, CheckStatus::Pass, "Runtime and WebRTC transport factories are available for checks.");
}

// The order of the tests decides which finding is reported when several apply: missing elements,
// no display, a lacking extension that capture needs, Xwayland, and last the extensions that only
// cost speed.
TroubleshootCheck capture_check(const LocalCheckProbes& probes) {
  constexpr auto id = TroubleshootCheckId::Capture;
  auto missing = missing_factories(kCaptureFactories, probes.factory_exists);
  if (!missing.empty()) {
    return check(id, CheckStatus::Fail,
                 fmt::format("Missing capture factories: {}. Repair or update Tandor, then retry.", plain_list(missing)));
  }
  // An unset display probe is treated like a display that could not be opened, so it leads to an
  // inconclusive result instead of a call on an empty function.
  const std::optional<CaptureDisplay> display =
      probes.capture_display ? probes.capture_display() : std::optional<CaptureDisplay>{};
  if (!display) {
    return check(id, CheckStatus::Inconclusive,
                 "Capture factories are available, but no X display could be opened to check window capture on.");
  }
  // Capture reads through Composite alone; shared memory and damage events only make it cheaper.
  std::vector<std::string> needed;
  // Lacking extensions are split in two: a name in `needed` fails the check, while one in
  // `helpers` only makes it inconclusive. An extension not named in the condition below counts as
  // needed, which is the stricter side for a newly added one.
  std::vector<std::string> helpers;
  for (const std::string& extension : display->lacking) {
    (extension == "MIT-SHM" || extension == "DAMAGE" ? helpers : needed).push_back(extension);
  }
  if (!needed.empty()) {
    return check(id, CheckStatus::Fail,
                 fmt::format("The X display lacks {}, which window capture needs. Use a desktop session whose X server "
                             "offers them, then retry.",
                             plain_list(needed)));
  }
  // Tested after the needed extensions, so their absence still fails on Xwayland, and before the
  // helpers, so the Wayland explanation takes the place of remarks about speed.
  if (display->xwayland) return check(id, CheckStatus::Inconclusive, std::string(kWaylandCaptureDetail));
  if (helpers.size() > 1) {
    return check(id, CheckStatus::Inconclusive,
                 fmt::format("The X display lacks {}: window capture works without them, but capture will be slower "
                             "and may not keep up.",
                             plain_list(helpers)));
  }
  // At most one helper is left at this point, so looking at the front is enough to choose the
  // text.
  if (!helpers.empty() && helpers.front() == "MIT-SHM") {
    return check(id, CheckStatus::Inconclusive,
                 "The X display lacks MIT-SHM: window capture works without shared memory, but may not keep up.");
  }
  if (!helpers.empty()) {
    return check(id, CheckStatus::Inconclusive,
                 "The X display lacks DAMAGE: window capture works without it, but reads the whole window for every "
                 "frame, so capture will be slower.");
  }
  return check(id, CheckStatus::Pass,
               "Capture factories and the display's Composite, MIT-SHM and DAMAGE are available; no capture was started.");
}

// Asks for the encoder that automatic selection would pick, then checks the elements that must
// follow it. Finding an encoder is therefore not enough to pass.
TroubleshootCheck encoder_check(const LocalCheckProbes& probes) {
  constexpr auto id = TroubleshootCheckId::Encoder;
  auto chosen = probes.select_encoder();
  if (!chosen) {
    // The selection error names what it tried; the user gets the remedy instead.
    return check(id, CheckStatus::Fail,
                 "No compatible video encoder found. Update GPU drivers, update Tandor, or try another PC.");
  }
  std::string_view codec = codec_name(chosen->codec);
  // Built at run time because the codec decides the parser and the payloader. The encoder's own
  // factory is looked up again with them.
  std::array<std::string_view, 3> chain{chosen->factory, parser_factory(chosen->codec),
                                        payloader_factory(chosen->codec)};
  auto missing = missing_factories(chain, probes.factory_exists);
  if (!missing.empty()) {
    return check(id, CheckStatus::Fail,
                 fmt::format("Selected {} via {}, but missing {}. Repair/update Tandor; update GPU drivers or try "
                             "another PC.",
                             codec, chosen->factory, plain_list(missing)));
  }
  return check(id, CheckStatus::Pass,
               fmt::format("Auto-selected {} via {}; parser/payloader present. Availability only, no encode run.",
                           codec, chosen->factory));
}

// Looks up both codecs and the presentation elements before judging, so that one report names
// every gap. With only avdec_h265 missing, the label reads "H265:missing H264:ready Render:ready"
// and the status is Inconclusive; the check fails only when both codecs have gaps.
TroubleshootCheck decoder_check(const LocalCheckProbes& probes) {
  constexpr auto id = TroubleshootCheckId::Decoder;
  auto m265 = missing_factories(kDecodeH265, probes.factory_exists);
  auto m264 = missing_factories(kDecodeH264, probes.factory_exists);
  auto mrender = missing_factories(kRender, probes.factory_exists);
  if (m265.empty() && m264.empty() && mrender.empty()) {
    return check(id, CheckStatus::Pass,
                 "H265/H264 decode and presentation factories are available; no decode/display output was run.");
  }
  // One codec still decodes, or only presentation has gaps: the user may still watch something.
  CheckStatus status = !m265.empty() && !m264.empty() ? CheckStatus::Fail : CheckStatus::Inconclusive;
  auto word = [](const std::vector<std::string>& missing) { return missing.empty() ? "ready" : "missing"; };
  // The label has to be made before the lists are moved into merged_list below, since it depends
  // on which of them are empty.
  std::string label = fmt::format("H265:{} H264:{} Render:{}", word(m265), word(m264), word(mrender));
  return check(id, status,
               fmt::format("{}; missing {}. Repair/update Tandor; update GPU drivers or try another PC for codec "
                           "support.",
                           label, merged_list({std::move(m265), std::move(m264), std::move(mrender)})));
}

// Host and receive elements are judged together: one missing name on either side, or a missing
// sink, fails the whole check.
TroubleshootCheck audio_check(const LocalCheckProbes& probes) {
  constexpr auto id = TroubleshootCheckId::Audio;
  auto mhost = missing_factories(kHostAudio, probes.factory_exists);
  auto mrecv = missing_factories(kReceiveAudio, probes.factory_exists);
  bool sink = probes.factory_exists(kAudioSink);
  if (mhost.empty() && mrecv.empty() && sink) {
    return check(id, CheckStatus::Pass,
                 "Host and receive audio factories are available with a PulseAudio sink; no audio output was played.");
  }
  // The sink is put in a list of its own so that it can be merged and sorted with the other
  // missing names.
  std::vector<std::string> msink;
  if (!sink) msink.emplace_back(kAudioSink);
  return check(id, CheckStatus::Fail,
               fmt::format("Missing audio factories: {}. Repair or update Tandor, then retry.",
                           merged_list({std::move(mhost), std::move(mrecv), std::move(msink)})));
}

bool gstreamer_starts() {
  GError* error = nullptr;
  // gst_init_check reports a failure to its caller, where gst_init would end the process. A
  // failure can then become a check result.
  bool started = gst_init_check(nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);  // its text never reaches the report
  return started;
}

}  // namespace

// The probes that ask the real system. Nothing is queried while this set is being made; the work
// happens when a check calls a probe.
LocalCheckProbes gstreamer_probes() {
  return LocalCheckProbes{
      .init_runtime = gstreamer_starts,
      .factory_exists = [](std::string_view name) { return factory_exists(name); },
      .select_encoder = [] { return select_video_encoder(CodecRequest::Auto); },
      .capture_display = [] { return probe_capture_display(); },
  };
}

// Returns nothing when the display cannot be opened, which differs from an open display with an
// empty `lacking` list, the case where every extension was found.
std::optional<CaptureDisplay> probe_capture_display(const std::string& display_name) {
  auto connection = x11::Connection::open(display_name);
  if (!connection) return std::nullopt;
  CaptureDisplay display{.lacking = {}, .xwayland = x11::is_xwayland(*connection)};
  for (std::string_view name : kCaptureExtensions) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    // The name is copied into a std::string because Xlib wants a terminated C string, which a
    // string_view does not promise. Only the yes or no matters here; the three numbers are output
    // arguments that the call requires.
    if (!XQueryExtension(connection->display(), std::string(name).c_str(), &opcode, &event, &error)) {
      display.lacking.emplace_back(name);
    }
  }
  return display;
}

// The missing names keep the order of `names`, so a report lists them the same way each time.
std::vector<std::string> missing_factories(std::span<const std::string_view> names,
                                           const std::function<bool(std::string_view)>& factory_exists) {
  std::vector<std::string> missing;
  for (std::string_view name : names) {
    if (!factory_exists(name)) missing.emplace_back(name);
  }
  return missing;
}

LocalChecks run_local_checks(const LocalCheckProbes& probes) {
  LocalChecks result;
  result.checks[0] = runtime_check(probes);
  // Missing transport elements clear this flag just as a failed initialization does, so in both
  // cases the remaining checks are skipped.
  result.runtime_ok = result.checks[0].status == CheckStatus::Pass;
  if (!result.runtime_ok) {
    constexpr std::array<TroubleshootCheckId, 4> skipped{TroubleshootCheckId::Capture, TroubleshootCheckId::Encoder,
                                                         TroubleshootCheckId::Decoder, TroubleshootCheckId::Audio};
    for (std::size_t i = 0; i < skipped.size(); ++i) {
      // Slot 0 holds the runtime result, hence the shift by one: Capture goes to slot 1 and Audio
      // to slot 4, the same places they take in a full run below. Readers can rely on the
      // positions either way.
      result.checks[i + 1] = check(skipped[i], CheckStatus::Inconclusive, std::string(kRuntimeSkipped));
    }
    return result;
  }
  result.checks[1] = capture_check(probes);
  result.checks[2] = encoder_check(probes);
  result.checks[3] = decoder_check(probes);
  result.checks[4] = audio_check(probes);
  return result;
}

}  // namespace tandor::engine::troubleshoot
