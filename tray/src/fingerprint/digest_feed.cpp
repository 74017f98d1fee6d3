/*
 * Folds values into the running hash one byte at a time through `byte`.
 */
#include "tray/src/fingerprint/digest_feed.hpp"

namespace tandor::tray {

void DigestFeed::byte(std::uint8_t b) {
  hash_ ^= b;
  hash_ *= 0x100000001b3ULL;
}

void DigestFeed::text(std::string_view value) {
  for (char c : value) byte(static_cast<std::uint8_t>(c));
  byte(0xFF);
}

void DigestFeed::number(std::uint64_t value) {
  // Shifting takes the lowest byte first, whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void DigestFeed::flag(bool value) { byte(value ? 1 : 0); }

}  // namespace tandor::tray
