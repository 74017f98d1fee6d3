/*
 * Turns raw bytes into checked frame heads, unmasked payloads and close codes, and writes the
 * heads of outgoing frames. Nothing is kept between calls: the caller reads a head, asks again
 * with more bytes when told to, unmasks the payload, and passes in what a fragmented message holds
 * so far. Faults come back as values that carry the close code to send.
 */
#include "relay/src/server/websocket_frames.hpp"

#include <cstring>

#include "common/unicode.hpp"

namespace tandor::relay::server::websocket {
namespace {

constexpr Fault kBadFrame{kCloseProtocolError, "bad WebSocket frame"};
constexpr Fault kTooBig{kCloseTooBig, "WebSocket message too big"};

// 3 to 7 and 11 to 15 are reserved. The cast to Opcode further down relies on this test having
// passed.
bool known(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

bool control(Opcode opcode) { return static_cast<std::uint8_t>(opcode) >= 8; }

// 1004 to 1006 and 1015 name conditions no frame may carry; 1016 to 2999 are unassigned.
bool sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

std::variant<NeedBytes, FrameHead, Fault> read_frame_head(std::span<const std::uint8_t> bytes,
                                                          const Fragments& so_far, std::size_t max_message) {
  if (bytes.size() < 2) return NeedBytes{2};
  const std::uint8_t first = bytes[0], second = bytes[1];
  if ((first & 0x70) != 0 || !known(first & 0x0f) || (second & 0x80) == 0) return kBadFrame;
  FrameHead head;
  head.fin = (first & 0x80) != 0;
  head.opcode = static_cast<Opcode>(first & 0x0f);
  std::size_t length_bytes = (second & 0x7f) == 126 ? 2 : (second & 0x7f) == 127 ? 8 : 0;
  // Two fixed bytes, the extended length, four mask bytes: a 200-byte payload is announced as 126
  // and has a head of 8 bytes. A caller may thus be told 2 first and up to 14 next.
  head.header_size = 2 + length_bytes + 4;
  if (bytes.size() < head.header_size) return NeedBytes{head.header_size};
  std::uint64_t length = second & 0x7f;
  if (length_bytes > 0) {
    length = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | bytes[2 + i];
    // Only the shortest form is allowed, and the top bit of the long form must be clear.
    const std::uint64_t shortest = length_bytes == 2 ? 126 : 65'536;
    if (length < shortest || (length >> 63) != 0) return kBadFrame;
  }
  std::memcpy(head.mask.data(), bytes.data() + 2 + length_bytes, 4);

  if (control(head.opcode)) {
    if (!head.fin || length > kMaxControlPayload) return kBadFrame;
  } else if (head.opcode == Opcode::Continuation) {
    if (!so_far.open) return kBadFrame;
  } else if (so_far.open) {
    return kBadFrame;  // a new message inside a fragmented one
  }
  const std::size_t before = head.opcode == Opcode::Continuation ? so_far.bytes : 0;
  // Subtracting keeps a huge announced length from wrapping a sum; it needs so_far.bytes to be no
  // more than max_message. With a limit of 65536 and 60000 bytes held, a continuation of 5536
  // passes and one of 5537 is too big. Control frames are left out, as they may arrive between
  // fragments and add nothing to the message.
  if (!control(head.opcode) && length > max_message - before) return kTooBig;
  head.payload_size = static_cast<std::size_t>(length);
  return head;
}

void unmask(std::span<std::uint8_t> payload, const std::array<std::uint8_t, 4>& mask, std::size_t offset) {
  std::size_t i = 0;
  // Eight bytes at a time where it lines up: the mask repeated twice, rotated to the offset.
  std::uint8_t rotated[8];
  // For offset 3 this gives mask bytes 3, 0, 1, 2, 3, 0, 1, 2. Eight is a multiple of four, so the
  // same word fits every step, and copying with memcpy on both sides makes the machine's byte
  // order irrelevant.
  for (std::size_t k = 0; k < 8; ++k) rotated[k] = mask[(offset + k) % 4];
  std::uint64_t wide = 0;
  std::memcpy(&wide, rotated, 8);
  for (; i + 8 <= payload.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, payload.data() + i, 8);
    word ^= wide;
    std::memcpy(payload.data() + i, &word, 8);
  }
  for (; i < payload.size(); ++i) payload[i] ^= mask[(offset + i) % 4];
}

std::variant<std::uint16_t, Fault> read_close_payload(std::span<const std::uint8_t> payload) {
  // 0 cannot be mistaken for a received code, since it is not a sendable one.
  if (payload.empty()) return std::uint16_t{0};
  if (payload.size() == 1) return kBadFrame;
  // High byte first: 0x03 0xE8 is 1000.
  const auto code = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
  if (!sendable_close_code(code)) return kBadFrame;
  const std::string_view reason(reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2);
  if (!valid_utf8(reason)) return Fault{kCloseInvalidPayload, "WebSocket close reason is not UTF-8"};
  return code;
}

bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Plain ASCII eight bytes at a time: most messages are nothing else.
    if (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      // A byte of 0x80 or more has its top bit set. One such byte sends the whole word to the
      // slower steps below, which move on by one character and then try eight bytes again.
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    // The loop relies on this moving `at` past the character it has read.
    if (!unicode::decode_next(text, at)) return false;
  }
  return true;
}

// Fills the head from its last byte to its first, so up to kMaxServerHeader bytes must be free
// before `end`. A text frame of 300 bytes gets 0x81, 126, 0x01, 0x2C, and the result is `end` - 4.
std::uint8_t* write_server_head(Opcode opcode, std::size_t payload_size, std::uint8_t* end) {
  std::uint8_t* at = end;
  if (payload_size < 126) {
    *--at = static_cast<std::uint8_t>(payload_size);
  } else if (payload_size <= 0xffff) {
    *--at = static_cast<std::uint8_t>(payload_size & 0xff);
    *--at = static_cast<std::uint8_t>(payload_size >> 8);
    *--at = 126;
  } else {
    std::uint64_t length = payload_size;
    for (int i = 0; i < 8; ++i, length >>= 8) *--at = static_cast<std::uint8_t>(length & 0xff);
    *--at = 127;
  }
  *--at = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
  return at;
}

}  // namespace tandor::relay::server::websocket
