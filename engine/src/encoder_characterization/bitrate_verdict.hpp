#pragma once
// Whether an encoder's output followed the four requested bitrates, and the verdict on the
// whole characterization.

#include <array>
#include <cstdint>
#include <string_view>

namespace tandor::engine::encoder_characterization {

// The requested bitrate of each phase, in kbit/s.
inline constexpr std::array<uint32_t, 4> kPhaseBitrates{22800, 11400, 5700, 22800};

// Each phase within 0.5 to 1.4 times its request, and the steps between them large enough.
bool check_bitrate_response(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

struct CharacterizationVerdict {
  bool safe = false;
  std::string_view text{};
  friend bool operator==(const CharacterizationVerdict&, const CharacterizationVerdict&) = default;
};

CharacterizationVerdict judge_characterization(bool bitrate_mutable_in_playing, bool continuous, bool response);

}  // namespace tandor::engine::encoder_characterization
