#pragma once
// Session tokens, sign-in states and share codes. Every symbol comes from the operating system's
// CSPRNG; the word source is a parameter only so the symbol mapping can be checked word by word.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tandor::relay::auth {

inline constexpr std::string_view kTokenAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::size_t kTokenLength = 48;

// No I, O, 0 or 1: people read these codes aloud and type them.
inline constexpr std::string_view kShareCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Yields uniformly random 64-bit words.
using WordSource = std::function<std::uint64_t()>;

// One word from this thread's buffer of CSPRNG bytes; takes no lock.
std::uint64_t random_word();

std::string generate_token();
std::string generate_token(const WordSource& next_word);

// "XXX-XXX" from kShareCodeAlphabet, not yet checked against the live rooms.
std::string draw_share_code(const WordSource& next_word);

// Stores `room` under a code no live room holds and returns the code. The caller holds the room
// table's lock, so the check and the insert are one step for every other connection.
template <class RoomTable>
std::string generate_share_code(RoomTable& rooms, typename RoomTable::mapped_type room,
                                const WordSource& next_word) {
  for (;;) {
    std::string code = draw_share_code(next_word);
    if (rooms.contains(code)) continue;
    rooms.emplace(code, std::move(room));
    return code;
  }
}

template <class RoomTable>
std::string generate_share_code(RoomTable& rooms, typename RoomTable::mapped_type room) {
  return generate_share_code(rooms, std::move(room), WordSource(random_word));
}

}  // namespace tandor::relay::auth
