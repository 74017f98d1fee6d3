/*
 * Renders a recipe into a 16-bit mono WAV image in memory. The notes are added into one float
 * buffer, reverb lengthens and colours it, and the result is scaled to the recipe's level, faded
 * out and encoded. Scaling has to follow the reverb, since the reverb changes the peak. The noise
 * is seeded from the note itself, so a recipe renders the same way each time.
 */
#include "tray/src/sound/synthesize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandor::tray {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
constexpr float kRate = 44100.0f;
// A struck tone rings for 90 ms.
constexpr std::uint32_t kNoteMs = 90;

std::uint32_t frequency_seed(float hz) {
  // Written as a negated comparison so that NaN also gives 0. Together with the upper limit this
  // keeps the cast in range, as converting a float outside it is undefined.
  if (!(hz > 0.0f)) return 0;
  if (hz >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(hz);
}

void render_note(std::vector<float>& out, const Note& note) {
  const std::size_t s0 = samples_for_ms(note.start_ms);
  // Notes may overlap, as each adds to what is there. One starting beyond the buffer gets an end
  // at or below s0 and draws nothing.
  const std::size_t end = std::min(out.size(), s0 + samples_for_ms(kNoteMs));
  float phase1 = 0, phase2 = 0, phase3 = 0, phase_sub = 0, lp = 0;
  // The onset is part of the seed, so the two equal pitches of FriendRequest, at 0 and 110 ms, get
  // different noise.
  std::uint32_t x = (frequency_seed(note.frequency_hz) * 0x9E3779B1u) ^ note.start_ms ^ 0x9E3779B9u;
  const float w1 = kTwoPi * note.frequency_hz;
  // The upper partials are not whole multiples of the pitch, which gives a struck rather than a
  // sung tone; the fourth oscillator lies an octave below.
  const float w2 = 2.4f * w1;
  const float w3 = 3.9f * w1;
  const float w_sub = 0.5f * w1;
  for (std::size_t s = s0; s < end; ++s) {
    const float t = static_cast<float>(s - s0) / kRate;
    // The pitch starts 16% sharp and settles with a 5 ms time constant: a 220 Hz note begins near
    // 255 Hz.
    const float u = 1.0f + 0.16f * std::exp(-t / 0.005f);
    const float a1 = std::exp(-t / 0.038f);
    const float a2 = 0.22f * std::exp(-t / 0.014f);
    const float a3 = 0.05f * std::exp(-t / 0.007f);
    const float a_sub = 0.55f * std::exp(-t / 0.020f);
    const float a_noise = std::exp(-t / 0.0025f);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const float n = static_cast<float>(x) * 4.656612873077393e-10f;  // 2^-31
    // n runs from 0 to 2, so n - 1 is centred on zero; the one-pole filter then takes the harsh
    // top off the noise.
    lp = lp + 0.25f * ((n - 1.0f) - lp);
    // The phase is accumulated because the frequency glides; wrapping it keeps the float small and
    // precise.
    phase1 = std::fmod(phase1 + u * w1 / kRate, kTwoPi);
    phase2 = std::fmod(phase2 + u * w2 / kRate, kTwoPi);
    phase3 = std::fmod(phase3 + u * w3 / kRate, kTwoPi);
    phase_sub = std::fmod(phase_sub + u * w_sub / kRate, kTwoPi);
    // A raised cosine lifts the note from zero over 1.2 ms, about 53 samples, so the onset does
    // not snap.
    const float attack = t < 0.0012f ? 0.5f - 0.5f * std::cos(kPi * t / 0.0012f) : 1.0f;
    out[s] += (a1 * std::sin(phase1) + a2 * std::sin(phase2) + a3 * std::sin(phase3) + a_sub * std::sin(phase_sub) +
               a_noise * 0.18f * lp) *
              (attack * note.gain);
  }
}

void comb(const std::vector<float>& dry, std::vector<float>& wet, std::size_t delay) {
  std::vector<float> line(delay, 0.0f);
  float lp = 0;
  for (std::size_t i = 0; i < dry.size(); ++i) {
    float& slot = line[i % delay];
    // The slot is read before it is overwritten, so y is the value from delay samples ago; with
    // 1031 the first echo comes after about 23 ms. Feedback is low-passed and scaled by 0.7, so
    // echoes grow duller and die away.
    const float y = slot;
    lp = 0.38f * lp + 0.62f * y;
    slot = 0.7f * lp + dry[i];
    wet[i] += 0.25f * y;
  }
}

void all_pass(std::vector<float>& wet, std::size_t delay) {
  std::vector<float> line(delay, 0.0f);
  for (std::size_t i = 0; i < wet.size(); ++i) {
    float& slot = line[i % delay];
    const float s = slot;
    // The input is copied first because the output replaces it in place; the second pass therefore
    // works on the result of the first.
    const float v = wet[i];
    slot = 0.5f * s + v;
    wet[i] = s - 0.5f * v;
  }
}

void add_reverb(std::vector<float>& dry, const SoundRecipe& recipe) {
  // The silence is appended before filtering so that the echoes have room to ring out past the
  // last note.
  dry.resize(dry.size() + samples_for_ms(recipe.tail_ms), 0.0f);
  std::vector<float> wet(dry.size(), 0.0f);
  for (std::size_t delay : {1031, 1123, 1237, 1327}) comb(dry, wet, delay);
  for (std::size_t delay : {347, 113}) all_pass(wet, delay);
  for (std::size_t i = 0; i < dry.size(); ++i) dry[i] += recipe.reverb_mix * wet[i];
}

void normalise_and_fade(std::vector<float>& samples, float level) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  // A silent buffer has no peak to divide by and is left as it is.
  if (peak > 0) {
    const float factor = level / peak;
    for (float& s : samples) s *= factor;
  }
  const std::size_t n = samples.size();
  const std::size_t m = std::min<std::size_t>(n, 529);  // 12 ms
  for (std::size_t k = 0; k < m; ++k) {
    // The squared ramp reaches exactly 0 at the last sample, as m - 1 - k is 0 there. A sound
    // shorter than 529 samples fades over its whole length.
    const float f = static_cast<float>(m - 1 - k) / static_cast<float>(m);
    samples[n - m + k] *= f * f;
  }
  if (n > 0) samples[0] = 0;
}

void put_u32(WavBuffer& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(WavBuffer& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_tag(WavBuffer& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

WavBuffer encode_wav(const std::vector<float>& samples) {
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  WavBuffer out;
  out.reserve(kWavHeaderBytes + data_bytes);
  put_tag(out, "RIFF");
  // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 more than the
  // sample data.
  put_u32(out, data_bytes + 36);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kSoundSampleRate);
  put_u32(out, 2 * kSoundSampleRate);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (float s : samples) {
    // Clamping keeps the conversion in range, and the cast truncates toward zero: 0.34 becomes
    // 11140.
    const auto value = static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    put_u16(out, static_cast<std::uint16_t>(value));
  }
  return out;
}

}  // namespace

std::size_t samples_for_ms(std::uint32_t ms) {
  // Widened to 64 bits before multiplying so that long durations do not overflow. The division
  // rounds down: at 44,100 Hz, 45 ms is 1984.5 samples and gives 1984.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(ms) * kSoundSampleRate / 1000);
}

WavBuffer synthesize_cue(const SoundRecipe& recipe) {
  std::uint32_t body_ms = 0;
  // The body ends when the latest note has rung out: 180 + 90 = 270 ms for StreamLive, and its 160
  // ms tail makes 430.
  for (const Note& note : recipe.notes) body_ms = std::max(body_ms, note.start_ms + kNoteMs);
  std::vector<float> samples(recipe.notes.empty() ? 0 : samples_for_ms(body_ms), 0.0f);
  for (const Note& note : recipe.notes) render_note(samples, note);
  if (recipe.reverb_mix > 0) add_reverb(samples, recipe);
  normalise_and_fade(samples, recipe.level);
  return encode_wav(samples);
}

}  // namespace tandor::tray
