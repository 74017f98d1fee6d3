/*
 * Queues samples per stream and adds the queues into one block on request. Writes append at the
 * back and trim from the front, while take_block drains the front of the streams that hold enough
 * reserve. One mutex guards the table, so the writing and the taking thread need no order between
 * them, and a write after remove_stream is dropped.
 */
#include "engine/src/capture/sound_mixer.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace tandor::engine::capture {

static_assert(kStreamLimitSamples % kMixChannels == 0, "the limit keeps whole frames");

void SoundMixer::add_stream(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  streams_.try_emplace(id);
}

void SoundMixer::remove_stream(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  streams_.erase(id);
}

void SoundMixer::trim(Stream& stream) {
  if (stream.samples.size() <= kStreamLimitSamples) return;
  std::size_t excess = stream.samples.size() - kStreamLimitSamples;
  // With 19205 samples held the excess is 5, raised to 6: an even number goes, so the front is
  // still a left sample.
  excess += excess % kMixChannels;  // whole frames, so left stays left
  stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(excess));
}

void SoundMixer::write(std::uint32_t id, std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  found->second.samples.insert(found->second.samples.end(), samples.begin(), samples.end());
  trim(found->second);
}

void SoundMixer::write_silence(std::uint32_t id, std::size_t samples) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  found->second.samples.insert(found->second.samples.end(), samples, 0);
  trim(found->second);
}

void SoundMixer::take_block(std::span<std::int16_t> block) {
  std::vector<std::int32_t> sum(block.size(), 0);
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, stream] : streams_) {
      // 2880 samples, 30 ms, open a stream; until then it keeps its samples and adds nothing.
      if (!stream.primed && stream.samples.size() >= kPrimeSamples) stream.primed = true;
      if (!stream.primed) continue;
      const std::size_t count = std::min(block.size(), stream.samples.size());
      for (std::size_t i = 0; i < count; ++i) sum[i] += stream.samples[i];
      stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(count));
      if (count < block.size()) stream.primed = false;  // ran dry: wait for a new reserve
    }
  }
  constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
  // Summed in 32 bits and clipped at the end, so 30000 and 10000 give 32767 instead of wrapping
  // round.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(std::clamp(sum[i], kLow, kHigh));
}

}  // namespace tandor::engine::capture
