// The rendered interface sounds: a golden waveform, lengths, WAV headers, silent ends and peak
// levels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tray/src/sound/sound_tables.hpp"
#include "tray/src/sound/synthesize.hpp"

namespace {

using namespace tandor::tray;

std::uint32_t u32_at(const WavBuffer& wav, std::size_t at) {
  return wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) | (static_cast<std::uint32_t>(wav[at + 3]) << 24);
}
std::uint16_t u16_at(const WavBuffer& wav, std::size_t at) { return static_cast<std::uint16_t>(wav[at] | (wav[at + 1] << 8)); }
std::int16_t sample_at(const WavBuffer& wav, std::size_t i) {
  return static_cast<std::int16_t>(u16_at(wav, kWavHeaderBytes + 2 * i));
}
std::string tag_at(const WavBuffer& wav, std::size_t at) { return std::string(wav.begin() + at, wav.begin() + at + 4); }

void expect_header(const WavBuffer& wav, std::size_t samples) {
  ASSERT_EQ(wav.size(), kWavHeaderBytes + 2 * samples);
  EXPECT_EQ(tag_at(wav, 0), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 2 * samples + 36);
  EXPECT_EQ(tag_at(wav, 8), "WAVE");
  EXPECT_EQ(tag_at(wav, 12), "fmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
  EXPECT_EQ(u16_at(wav, 22), 1);  // mono
  EXPECT_EQ(u32_at(wav, 24), 44100u);
  EXPECT_EQ(u32_at(wav, 28), 88200u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(tag_at(wav, 36), "data");
  EXPECT_EQ(u32_at(wav, 40), 2 * samples);
}

int peak(const WavBuffer& wav) {
  int largest = 0;
  for (std::size_t i = 0; i < (wav.size() - kWavHeaderBytes) / 2; ++i) largest = std::max(largest, std::abs(sample_at(wav, i)));
  return largest;
}

struct Expected {
  const char* name;
  const WavBuffer* wav;
  std::size_t samples;
  float level;
};

// The samples of a golden waveform: whitespace-separated numbers after "#" comment lines.
std::vector<int> golden(const std::string& name) {
  std::ifstream in(std::string(TANDOR_SOUND_GOLDEN) + "/" + name);
  std::vector<int> values;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    std::istringstream numbers(line);
    for (int v; numbers >> v;) values.push_back(v);
  }
  return values;
}

TEST(Synthesis, TheConfirmClickIsTheGoldenWaveform) {
  // Rendered by golden/render_reference.py, an independent rendering of the same recipe; the
  // float library may round a last bit differently, so a sample may be one step off.
  const std::vector<int> expected = golden("confirm.txt");
  const WavBuffer& confirm = click_sounds()[static_cast<std::size_t>(ClickSound::Confirm)];
  ASSERT_EQ(expected.size(), 9481u);
  ASSERT_EQ(confirm.size(), kWavHeaderBytes + 2 * expected.size());
  std::size_t off = 0, exact = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int got = sample_at(confirm, i);
    exact += got == expected[i];
    if (std::abs(got - expected[i]) > 1 && off++ < 5) ADD_FAILURE() << "sample " << i << ": " << got << ", golden " << expected[i];
  }
  EXPECT_EQ(off, 0u);
  EXPECT_GT(exact, expected.size() * 99 / 100);
}

TEST(Synthesis, EverySoundHasItsLengthHeaderSilentEndsAndLevel) {
  const CueTable& cues = cue_sounds();
  const ClickTable& clicks = click_sounds();
  const Expected sounds[] = {
      {"StreamLive", &cues[0], 18963, 0.34f},     {"StreamEnded", &cues[1], 18963, 0.34f},
      {"WatchConnected", &cues[2], 17199, 0.32f}, {"ViewerArrived", &cues[3], 14112, 0.25f},
      {"ViewerDeparted", &cues[4], 14112, 0.25f}, {"FriendLive", &cues[5], 16758, 0.30f},
      {"FriendRequest", &cues[6], 15876, 0.27f},  {"FriendAdded", &cues[7], 16317, 0.30f},
      {"ErrorAlert", &cues[8], 17640, 0.30f},     {"NavigateForward", &clicks[0], 7497, 0.17f},
      {"NavigateBack", &clicks[1], 7497, 0.15f},  {"Confirm", &clicks[2], 9481, 0.19f},
      {"Copy", &clicks[3], 9261, 0.18f},          {"Select", &clicks[4], 7497, 0.11f},
      {"MenuOpen", &clicks[5], 8908, 0.13f},      {"MenuClose", &clicks[6], 8908, 0.12f},
  };
  for (const Expected& sound : sounds) {
    SCOPED_TRACE(sound.name);
    expect_header(*sound.wav, sound.samples);
    EXPECT_EQ(sample_at(*sound.wav, 0), 0);
    EXPECT_EQ(sample_at(*sound.wav, sound.samples - 1), 0);
    // The fade-out: 12 ms before the end the sound is already far below its peak.
    EXPECT_LT(std::abs(sample_at(*sound.wav, sound.samples - 2)), 50);
    // Normalised to its level (truncation may lose one step).
    EXPECT_NEAR(peak(*sound.wav), sound.level * 32767, 1.5);
  }
}

TEST(Synthesis, TablesAreRenderedOnceAndMatchTheRecipes) {
  EXPECT_EQ(&cue_sounds(), &cue_sounds());
  EXPECT_EQ(cue_sounds()[3], synthesize_cue(cue_recipe(SoundCue::ViewerArrived)));
  EXPECT_EQ(click_sounds()[2], synthesize_cue(click_recipe(ClickSound::Confirm)));
  EXPECT_NE(cue_sounds()[0], cue_sounds()[1]);  // the same notes in another order
}

TEST(Synthesis, WithoutReverbThereIsNoTailAndWithoutNotesNoSamples) {
  constexpr Note notes[] = {{0, 220.0f, 1.0f}, {100, 330.0f, 0.5f}};
  const WavBuffer dry = synthesize_cue({notes, 0.5f, 0.0f, 500});
  expect_header(dry, samples_for_ms(190));
  EXPECT_EQ(sample_at(dry, 0), 0);
  EXPECT_EQ(sample_at(dry, samples_for_ms(190) - 1), 0);
  EXPECT_NEAR(peak(dry), 0.5 * 32767, 1.5);

  const WavBuffer empty = synthesize_cue({{}, 0.5f, 0.0f, 0});
  expect_header(empty, 0);
  // Without notes the reverb still adds its silent tail, and normalising silence changes nothing.
  const WavBuffer tail_only = synthesize_cue({{}, 0.5f, 0.12f, 160});
  expect_header(tail_only, 7056);
  EXPECT_EQ(peak(tail_only), 0);
}

TEST(Synthesis, NoteOnsetsAreWhereTheRecipeSaysAndQuietBeforeThem) {
  // Click 2 strikes its second note at 45 ms: the body before it is only the first note's decay.
  const WavBuffer& confirm = click_sounds()[2];
  auto loudest_between = [&](std::size_t from, std::size_t to) {
    int largest = 0;
    for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::abs(sample_at(confirm, i)));
    return largest;
  };
  const std::size_t onset = samples_for_ms(45);
  EXPECT_LT(loudest_between(onset - 200, onset), loudest_between(onset, onset + 200));
}

}  // namespace
