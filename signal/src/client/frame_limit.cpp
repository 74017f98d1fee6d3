/*
 * Follows a received byte stream to find the length each WebSocket frame announces and compare it
 * with a limit. feed() passes bytes to skip_head() until the HTTP head ends, then alternates
 * between gathering a header and counting off payload. Progress lives in members, so input may be
 * split at any byte.
 */
#include "signal/src/client/frame_limit.hpp"

namespace tandor::signal::client {

bool FrameTracker::skip_head(std::uint8_t byte) {
  head_ += static_cast<char>(byte);
  if (!head_.ends_with("\r\n\r\n")) return true;
  phase_ = head_.starts_with("HTTP/1.1 101") ? Phase::Frames : Phase::Off;
  head_.clear();
  return true;
}

bool FrameTracker::feed(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0 && phase_ == Phase::Head) {
    skip_head(*bytes++);
    --size;
  }
  if (phase_ == Phase::Off) return true;
  while (size > 0 && !failed_) {
    if (in_payload_) {
      std::uint64_t take = std::min<std::uint64_t>(remaining_, size);
      remaining_ -= take;
      bytes += take;
      size -= static_cast<std::size_t>(take);
      if (remaining_ == 0) in_payload_ = false;
      continue;
    }
    header_[have_++] = *bytes++;
    --size;
    if (have_ == 2) {
      std::uint8_t length7 = header_[1] & 0x7F;
      // A masked frame with length code 126 needs 2 + 2 + 4 = 8 bytes; the longest header, 2 + 8 +
      // 4 = 14, exactly fills header_.
      need_ = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
    }
    if (have_ < need_) continue;
    std::uint64_t length = header_[1] & 0x7F;
    if (length >= 126) {
      std::size_t extended = length == 126 ? 2 : 8;
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | header_[2 + i];
    }
    if (length > max_payload_) failed_ = true;
    remaining_ = length;
    in_payload_ = length > 0;
    have_ = 0;
    need_ = 2;
  }
  return !failed_;
}

}  // namespace tandor::signal::client
