#include "engine/src/capture/audio_capture.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/capture/program_sound.hpp"
#include "engine/src/capture/sound_feed.hpp"

namespace tandor::engine::capture {
namespace {

// The default output's monitor: what the speakers would play.
constexpr const char* kMonitorDevice = "@DEFAULT_MONITOR@";
constexpr const char* kProgramSoundKey = "tandor-program-sound";

// The shared program's recording and the feed of its mix, kept on the chain for its lifetime;
// the feed stops before the recording goes.
struct ProgramSoundCapture {
  std::unique_ptr<ProgramSound> recording;
  std::unique_ptr<SoundFeed> feed;
};

// Undoes the additions of a failed build, newest first, so the pipeline is as it was.
void remove_added(GstElement* pipeline, const std::vector<GstElement*>& added) {
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    gst_element_set_state(*it, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), *it);
  }
}

std::string bus_error_text(GstBus* bus) {
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  if (message == nullptr) return "the sound source did not open";
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  GErrorPtr owned(error);
  std::string text = owned ? owned->message : "the sound source did not open";
  gst_message_unref(message);
  return text;
}

// Starts following the program and feeding the chain's source; both stop when the chain goes.
Status follow_program(GstElement* chain, uint32_t target_pid) {
  GstPtr<GstElement> source = adopt(gst_bin_get_by_name(GST_BIN(chain), kProgramSoundSource));
  if (!source) return fail("failed to build audio chain");
  auto mixer = std::make_shared<SoundMixer>();
  auto recording = ProgramSound::start(target_pid, ui_pid_from_environment(), mixer);
  if (!recording) {
    return fail(Error("cannot capture sound: the PulseAudio server is not available").caused_by(recording.error()));
  }
  auto capture = new ProgramSoundCapture{std::move(*recording), std::make_unique<SoundFeed>(source.get(), mixer)};
  g_object_set_data_full(G_OBJECT(chain), kProgramSoundKey, capture,
                         [](gpointer data) { delete static_cast<ProgramSoundCapture*>(data); });
  return {};
}

}  // namespace

std::string audio_capture_description(uint32_t target_pid) {
  // The mixer's blocks are already in the chain's format.
  const std::string raw =
      fmt::format("audio/x-raw,format=S16LE,rate={},channels={},layout=interleaved", kMixRate, kMixChannels);
  // Low latency first: 20 ms device periods or 10 ms blocks, 10 ms Opus frames, and a queue that
  // drops the oldest buffers rather than letting sound back up behind a stall.
  std::string source =
      target_pid == 0 ? fmt::format("pulsesrc device={} buffer-time=100000 latency-time=20000", kMonitorDevice)
                      : fmt::format("appsrc name={} is-live=true format=time min-latency=10000000 caps=\"{}\"",
                                    kProgramSoundSource, raw);
  return fmt::format(
      "{} ! queue max-size-buffers=10 leaky=downstream ! audioconvert ! audioresample ! {} ! "
      "opusenc bitrate=128000 frame-size=10 ! rtpopuspay",
      source, raw);
}

std::optional<uint32_t> parse_ui_pid(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars would take a second sign; only digits may follow.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> ui_pid_from_environment() { return parse_ui_pid(std::getenv("TANDOR_UI_PID")); }

std::string audio_capture_line(uint32_t target_pid) {
  return fmt::format("[host] capturing audio from pid {}", target_pid);
}

std::optional<std::string> audio_scope_notice(uint32_t target_pid, std::optional<uint32_t> ui_pid) {
  constexpr std::string_view kWhole = "sending all sound of the default output";
  if (target_pid != 0) return std::nullopt;
  if (ui_pid) {
    return fmt::format("[host] audio: {}, the sounds of process {} included", kWhole, *ui_pid);
  }
  return fmt::format("[host] audio: {}", kWhole);
}

Status check_audio_source() {
  GstPtr<GstElement> source(gst_element_factory_make("pulsesrc", nullptr));
  if (!source) return fail("missing audio elements: pulsesrc");
  gst_object_ref_sink(source.get());
  g_object_set(source.get(), "device", kMonitorDevice, nullptr);
  // A lone element posts nowhere; a bus of its own keeps the server's answer.
  GstPtr<GstBus> bus(gst_bus_new());
  gst_element_set_bus(source.get(), bus.get());
  // Opening the device (at READY) connects to the server and looks the monitor up.
  GstStateChangeReturn opened = gst_element_set_state(source.get(), GST_STATE_READY);
  gst_element_set_state(source.get(), GST_STATE_NULL);
  if (opened != GST_STATE_CHANGE_FAILURE) return {};
  std::string detail = bus_error_text(bus.get());
  gst_element_set_bus(source.get(), nullptr);
  return fail(Error("cannot capture sound: the PulseAudio server or its default output's monitor is not available")
                  .caused_by(Error(detail)));
}

Result<GstPtr<GstElement>> build_audio_capture_chain(GstElement* pipeline, uint32_t target_pid) {
  constexpr std::array<std::string_view, 5> kFactories{"pulsesrc", "audioconvert", "audioresample", "opusenc",
                                                       "rtpopuspay"};
  constexpr std::array<std::string_view, 5> kProgramFactories{"appsrc", "audioconvert", "audioresample", "opusenc",
                                                              "rtpopuspay"};
  auto present = require_factories(target_pid == 0 ? kFactories : kProgramFactories, "missing audio elements: ");
  if (!present) return fail(present.error());
  if (target_pid == 0) {
    if (auto source = check_audio_source(); !source) return fail(source.error());
  }

  std::string description = audio_capture_description(target_pid);
  GError* raw_error = nullptr;
  GstElement* parsed = gst_parse_bin_from_description(description.c_str(), TRUE, &raw_error);
  if (parsed != nullptr) gst_object_ref_sink(parsed);
  GstPtr<GstElement> chain(parsed);
  GErrorPtr parse_error(raw_error);
  if (parse_error || !chain) {
    Error failure("failed to build audio chain");
    if (parse_error) return fail(std::move(failure).caused_by(Error(parse_error->message)));
    return fail(std::move(failure));
  }
  if (target_pid != 0) {
    if (auto followed = follow_program(chain.get(), target_pid); !followed) return fail(std::move(followed.error()));
  }

  GstPtr<GstElement> caps_filter(gst_element_factory_make("capsfilter", nullptr));
  if (!caps_filter) return fail("could not create the audio caps filter");
  gst_object_ref_sink(caps_filter.get());
  GstCaps* caps = gst_caps_from_string(kAudioRtpCaps);
  g_object_set(caps_filter.get(), "caps", caps, nullptr);
  gst_caps_unref(caps);

  GstPtr<GstElement> tee(gst_element_factory_make("tee", nullptr));
  if (!tee) return fail("could not create the audio tee");
  gst_object_ref_sink(tee.get());
  // Sound keeps flowing (and is dropped) while no viewer is linked.
  g_object_set(tee.get(), "allow-not-linked", TRUE, nullptr);

  std::vector<GstElement*> added;
  for (GstElement* element : {chain.get(), caps_filter.get(), tee.get()}) {
    if (!gst_bin_add(GST_BIN(pipeline), element)) {
      remove_added(pipeline, added);
      return fail("failed to add the audio chain to the pipeline");
    }
    added.push_back(element);
  }
  if (!gst_element_link_many(chain.get(), caps_filter.get(), tee.get(), nullptr)) {
    remove_added(pipeline, added);
    return fail("failed to link the audio chain");
  }
  return tee;
}

}  // namespace tandor::engine::capture
