#pragma once
// The server side of WebSocket framing (RFC 6455) as the relay speaks it: no extensions, no
// subprotocol, masked frames from the client, unmasked text frames to it, and a limit on a whole
// message. Pure: bytes in, a frame or the client's fault out. The relay reads frames itself,
// rather than through a WebSocket library, so that it can read a message in place and forward its
// bytes, and gather a connection's frames into one write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace tandor::relay::server::websocket {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes the relay sends.
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

inline constexpr std::size_t kMaxControlPayload = 125;
inline constexpr std::size_t kMaxServerHeader = 10;

// How the client broke the protocol: the code the relay closes with, and the reason it ends.
struct Fault {
  std::uint16_t close_code = kCloseProtocolError;
  std::string_view reason{};
  friend bool operator==(const Fault&, const Fault&) = default;
};

struct FrameHead {
  bool fin = false;
  Opcode opcode = Opcode::Continuation;
  std::size_t header_size = 0;
  std::size_t payload_size = 0;
  std::array<std::uint8_t, 4> mask{};
  std::size_t size() const { return header_size + payload_size; }
  friend bool operator==(const FrameHead&, const FrameHead&) = default;
};

// A head needs at least this many bytes in all; more may turn out to be needed.
struct NeedBytes {
  std::size_t total = 0;
  friend bool operator==(const NeedBytes&, const NeedBytes&) = default;
};

// What a message so far holds: nothing, or the type and payload bytes of a fragmented one.
struct Fragments {
  bool open = false;
  bool text = false;
  std::size_t bytes = 0;
};

// The head of the client's frame at the start of `bytes`, checked against the rules that need no
// payload: reserved bits, known opcodes, the mask, the shortest length form, control frames
// whole and short, continuation only inside a fragmented message, and the message limit.
std::variant<NeedBytes, FrameHead, Fault> read_frame_head(std::span<const std::uint8_t> bytes,
                                                          const Fragments& so_far, std::size_t max_message);

// Unmasks a payload in place; `offset` is where `payload` starts within the frame's payload.
void unmask(std::span<std::uint8_t> payload, const std::array<std::uint8_t, 4>& mask, std::size_t offset = 0);

// The close frame's payload must be empty or a code the sender may use and a UTF-8 reason. The
// code to echo (0: none was given), or the fault.
std::variant<std::uint16_t, Fault> read_close_payload(std::span<const std::uint8_t> payload);

bool valid_utf8(std::string_view text);

// The head of an unmasked final frame of `payload_size` bytes, written to end exactly at `end`
// (the payload follows it there); returns where it starts.
std::uint8_t* write_server_head(Opcode opcode, std::size_t payload_size, std::uint8_t* end);

}  // namespace tandor::relay::server::websocket
