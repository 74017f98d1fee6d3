/*
 * Plays 16-bit mono samples through a blocking PulseAudio connection. open() makes the connection
 * and hands it to the returned object, which owns it until destruction; write() then queues
 * samples and drain() waits for them to finish. Failures come back as an error with PulseAudio's
 * own reason as its cause. A moved-from object has no stream, so neither write() nor drain() may
 * be called on it.
 */
#include "platform/audio/sound_output.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <fmt/format.h>

namespace tandor::platform::audio {
namespace {

constexpr std::uint32_t kBlockBytes = kBlockSamples * sizeof(std::int16_t);
// Four blocks of 441 samples at 2 bytes each are 3528 bytes, or 40 ms of sound.
constexpr std::uint32_t kQueuedBlocks = 4;

Error pulse_error(std::string what, int code) { return Error(std::move(what)).caused_by(Error(pa_strerror(code))); }

}  // namespace

struct SoundOutput::Stream {
  pa_simple* handle = nullptr;
  // The handle is null when connecting failed, and pa_simple_free does not accept null.
  ~Stream() {
    if (handle != nullptr) pa_simple_free(handle);
  }
};

SoundOutput::SoundOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
SoundOutput::SoundOutput(SoundOutput&&) noexcept = default;
SoundOutput& SoundOutput::operator=(SoundOutput&&) noexcept = default;
// Defaulted here, where Stream is complete, because unique_ptr needs the full type to delete it.
SoundOutput::~SoundOutput() = default;

Result<SoundOutput> SoundOutput::open(const std::string& stream_name) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = kSampleRate, .channels = 1};
  // A short queue keeps a click close to the action that caused it.
  const pa_buffer_attr buffering{.maxlength = static_cast<std::uint32_t>(-1),
                                 .tlength = kQueuedBlocks * kBlockBytes,
                                 .prebuf = static_cast<std::uint32_t>(-1),
                                 .minreq = kBlockBytes,
                                 .fragsize = static_cast<std::uint32_t>(-1)};
  int code = 0;
  auto stream = std::make_unique<Stream>();
  stream->handle = pa_simple_new(nullptr, "tandor", PA_STREAM_PLAYBACK, nullptr, stream_name.c_str(), &spec, nullptr,
                                 &buffering, &code);
  if (stream->handle == nullptr) return fail(pulse_error("could not open the sound output", code));
  return SoundOutput(std::move(stream));
}

Status SoundOutput::write(std::span<const std::int16_t> samples) {
  int code = 0;
  if (pa_simple_write(stream_->handle, samples.data(), samples.size_bytes(), &code) < 0) {
    return fail(pulse_error("could not play sound", code));
  }
  return {};
}

Status SoundOutput::drain() {
  int code = 0;
  if (pa_simple_drain(stream_->handle, &code) < 0) return fail(pulse_error("could not finish playing sound", code));
  return {};
}

}  // namespace tandor::platform::audio
