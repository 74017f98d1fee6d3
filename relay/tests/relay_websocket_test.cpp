// The relay's own WebSocket framing: the rules a client's frames are held to, the frames the relay
// writes, and, against the real `tandor serve`, fragments, control frames, the closing handshake,
// the faults that end a connection, and messages forwarded as the text they came as.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "relay/src/server/socket_reader.hpp"
#include "relay/src/server/websocket_frames.hpp"
#include "relay/src/server/websocket_upgrade.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"
#include "tests/support/websocket_test_client.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::relay::server {
namespace {

using namespace std::chrono_literals;
using testing::WebSocketTestClient;
namespace ws = websocket;
namespace msg = signal::message;

// Checks the framing code at two levels. The WebSocketFrames tests call the head parser, the close
// payload reader, the server head writer, the unmasking and the opening answer directly, on bytes
// held in memory. The RelayWebSocket tests send raw bytes to one relay process shared by the suite
// and look at the frames that come back. Both levels build their input with client_frame, where a
// test picks the first byte itself and so can make frames a proper client would not send. The four
// bytes of this mask key differ, so a key applied at the wrong offset changes the result.
constexpr std::array<std::uint8_t, 4> kMask = {0x12, 0x34, 0x56, 0x78};

// A client frame: `first` holds FIN, the reserved bits and the opcode.
std::string client_frame(std::uint8_t first, std::string_view payload, bool masked = true) {
  std::string frame(1, static_cast<char>(first));
  // The top bit of the second byte says that a mask key follows. The other seven bits hold a
  // length up to 125, or 126 or 127 to announce a longer length field.
  const char mask_bit = masked ? '\x80' : '\x00';
  if (payload.size() < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(mask_bit | 126);
    // High byte first: a payload of 300 is 0x012c, so 0x01 is written and then 0x2c.
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    // Eight bytes, highest first. 65,537 is 0x010001, which gives five zero bytes and then 01 00
    // 01.
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  if (masked) frame.append(reinterpret_cast<const char*>(kMask.data()), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The key repeats every four payload bytes and starts at its first byte in each frame, so each
    // fragment is masked from kMask[0] again.
    frame += masked ? static_cast<char>(payload[i] ^ kMask[i % 4]) : payload[i];
  }
  return frame;
}

// The span points into `text` and owns nothing, so the string has to outlive its use.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WebSocketFrames, AClientFrameHeadIsReadOrRefusedByTheRules) {
  const ws::Fragments none{};
  // A fragmented text message with 65,000 bytes already read. Under the limit of 65,536 passed
  // below it has room for 536 more, which is why the cases try 536 and 537.
  const ws::Fragments text_open{.open = true, .text = true, .bytes = 65'000};
  const ws::Fault protocol{ws::kCloseProtocolError, "bad WebSocket frame"};
  const ws::Fault too_big{ws::kCloseTooBig, "WebSocket message too big"};
  std::string non_minimal = client_frame(0x81, "x");
  // client_frame picks the shortest length form, so a longer one has to be patched in: the length
  // byte becomes 126 and two length bytes go in before the mask key. The payload is still one
  // byte, which does not matter because the head is refused on its own.
  non_minimal[1] = static_cast<char>(0x80 | 126);
  non_minimal.insert(2, std::string("\x00\x05", 2));  // 5 written in the 16-bit form
  // NeedBytes carries the total size wanted, not the number missing: one byte asks for 2, and the
  // first 5 bytes of a 300-byte message ask for 8 (2 + 2 length + 4 mask). The 65,537-byte case is
  // cut to its 14 header bytes, so the fault must come before any payload has arrived.
  struct Case {
    std::string bytes;
    ws::Fragments so_far;
    std::variant<ws::NeedBytes, ws::FrameHead, ws::Fault> expected;
  } cases[] = {
      {"\x81", none, ws::NeedBytes{2}},
      {client_frame(0x81, std::string(300, 'a')).substr(0, 5), none, ws::NeedBytes{8}},
      {client_frame(0x81, "hi"), none,
       ws::FrameHead{.fin = true, .opcode = ws::Opcode::Text, .header_size = 6, .payload_size = 2, .mask = kMask}},
      {client_frame(0x01, "par"), none,
       ws::FrameHead{.fin = false, .opcode = ws::Opcode::Text, .header_size = 6, .payload_size = 3, .mask = kMask}},
      {client_frame(0x89, "p"), text_open,  // a control frame between fragments
       ws::FrameHead{.fin = true, .opcode = ws::Opcode::Ping, .header_size = 6, .payload_size = 1, .mask = kMask}},
      {client_frame(0x80, std::string(536, 'c')), text_open,  // exactly the limit with what came before
       ws::FrameHead{.fin = true, .opcode = ws::Opcode::Continuation, .header_size = 8, .payload_size = 536, .mask = kMask}},
      {client_frame(0x80, std::string(537, 'c')), text_open, too_big},
      {client_frame(0x81, std::string(65'537, 'a')).substr(0, 14), none, too_big},
      {client_frame(0x81, "hi", false), none, protocol},  // unmasked
      {client_frame(0xC1, "hi"), none, protocol},         // a reserved bit: no extension was agreed
      {client_frame(0x83, "hi"), none, protocol},         // an opcode of no meaning
      {client_frame(0x09, "p"), none, protocol},          // a fragmented ping
      {client_frame(0x89, std::string(126, 'p')), none, protocol},
      {client_frame(0x80, "c"), none, protocol},          // continuation of nothing
      {client_frame(0x82, "b"), text_open, protocol},     // a new message inside a fragmented one
      {non_minimal, none, protocol},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The variants compare equal only when both the kind of answer and its contents match, so a
    // fault with the wrong close code fails too.
    EXPECT_EQ(ws::read_frame_head(bytes_of(cases[i].bytes), cases[i].so_far, 65'536), cases[i].expected)
        << "case " << i;
  }
}

TEST(WebSocketFrames, AClosePayloadIsEmptyOrASendableCodeAndUtf8) {
  // The code is two bytes, high byte first: 0x03e8 is 1000 and 0x0fa0 is 4000. An empty payload is
  // valid and reads as 0, while a single byte is half a code and so a protocol error. A reason
  // that is not UTF-8 has a close code of its own.
  struct Case {
    std::string payload;
    std::variant<std::uint16_t, ws::Fault> expected;
  } cases[] = {
      {"", std::uint16_t{0}},
      {"\x03\xe8", std::uint16_t{1000}},
      {"\x0f\xa0going", std::uint16_t{4000}},
      {"\x03", ws::Fault{ws::kCloseProtocolError, "bad WebSocket frame"}},
      {"\x03\xed", ws::Fault{ws::kCloseProtocolError, "bad WebSocket frame"}},  // 1005 is never sent
      {"\x03\xe8\xff", ws::Fault{ws::kCloseInvalidPayload, "WebSocket close reason is not UTF-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::read_close_payload(bytes_of(c.payload)), c.expected) << c.payload;
}

TEST(WebSocketFrames, ServerHeadsUseTheShortestLengthForm) {
  // The sizes sit on both sides of each change of form: 125 is the last to fit the second byte,
  // 65,535 the last to fit two bytes. Heads that contain zero bytes are given an explicit length,
  // since a plain literal would end at the first one.
  struct Case {
    std::size_t size;
    std::string head;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65'535, "\x81\x7e\xff\xff"},
      {65'536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, ws::kMaxServerHeader> buffer{};
    // The head is written backwards from the end pointer passed in, and the result points at its
    // first byte. The head is therefore what lies between that result and the end of the buffer.
    const std::uint8_t* start = ws::write_server_head(ws::Opcode::Text, c.size, buffer.data() + buffer.size());
    const std::string head(reinterpret_cast<const char*>(start), buffer.data() + buffer.size() - start);
    EXPECT_EQ(head, c.head) << c.size;
  }
}

TEST(WebSocketFrames, UnmaskingInPiecesEqualsUnmaskingWhole) {
  std::string text = "a payload long enough for the word-wide path, and then some";
  std::string whole = text, pieces = text;
  ws::unmask({reinterpret_cast<std::uint8_t*>(whole.data()), whole.size()}, kMask);
  ws::unmask({reinterpret_cast<std::uint8_t*>(pieces.data()), 7}, kMask, 0);
  // The last argument is the position within the payload at which the piece starts. At 7 the key
  // continues with kMask[7 % 4], its fourth byte; starting from the first byte again would garble
  // the rest.
  ws::unmask({reinterpret_cast<std::uint8_t*>(pieces.data()) + 7, pieces.size() - 7}, kMask, 7);
  EXPECT_EQ(pieces, whole);
  // Checked against the plain byte-by-byte rule as well, since two results that are wrong in the
  // same way would still equal each other.
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(whole[i], static_cast<char>(text[i] ^ kMask[i % 4])) << i;
}

TEST(WebSocketFrames, TheOpeningIsAnsweredWithTheKeysDigest) {
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(websocket_accept_answer("dGhlIHNhbXBsZSBub25jZQ=="),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

// The tests of this suite share one relay process, so rooms and connections left by one test may
// still be there in the next. Each test opens its own clients and takes room codes and peer ids
// from the relay's answers.
class RelayWebSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = new testing::RelayProcess(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  testing::TcpTarget target() const { return {.port = relay_->port()}; }

  static testing::RelayProcess* relay_;
};

testing::RelayProcess* RelayWebSocket::relay_ = nullptr;

// Seats `viewer` in a room `host` opens; the viewer's peer id, nothing when a step failed.
std::optional<std::string> seat(WebSocketTestClient& host, WebSocketTestClient& viewer) {
  const std::string code = testing::host_room(host);
  if (code.empty()) return std::nullopt;
  // An answer other than StreamInfo means the viewer was not let in, so it counts as a failed
  // step.
  auto admitted = testing::join_room(viewer, code);
  if (!admitted || !std::holds_alternative<msg::StreamInfo>(*admitted)) return std::nullopt;
  // Reading the host's notice gives the viewer's id and also takes it off the host's connection,
  // so a later host.receive() sees the relayed message and not this notice.
  auto joined = testing::next_of<msg::ViewerJoined>(host);
  if (!joined) return std::nullopt;
  return joined->peer;
}

TEST_F(RelayWebSocket, AFragmentedMessageIsReadWholeAndAPingBetweenItsPiecesIsAnswered) {
  WebSocketTestClient client(target());
  ASSERT_TRUE(client.open());
  const std::string join = R"({"type":"join","code":"nowhere"})";
  // First bytes: 0x01 starts a text message without FIN, 0x89 is a whole ping, 0x00 a middle
  // piece, 0x80 the last. The cuts fall after 9 and 19 characters, so no piece is valid JSON
  // alone.
  ASSERT_TRUE(client.send_bytes(client_frame(0x01, join.substr(0, 9)) + client_frame(0x89, "still here") +
                                client_frame(0x00, join.substr(9, 10)) + client_frame(0x80, join.substr(19))));
  // The pong comes before the answer to the join, because the ping is handled while the message is
  // still incomplete.
  auto pong = client.receive_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, testing::kPong);
  EXPECT_EQ(pong->payload, "still here");
  auto answer = testing::next_of<msg::Error>(client);
  ASSERT_TRUE(answer);
  // The code sits in the last fragment, so naming it, in upper case, shows that the pieces were
  // joined.
  EXPECT_EQ(answer->message, "no stream with code NOWHERE");
}

TEST_F(RelayWebSocket, TheClosingHandshakeIsAnsweredWithTheClientsCode) {
  WebSocketTestClient client(target());
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.send_bytes(client_frame(0x88, "\x0f\xa1")));  // 4001
  auto close = client.receive_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, testing::kClose);
  // 0x0fa1 is 4001: the client's own code comes back, and then the relay ends the connection.
  EXPECT_EQ(close->payload, "\x0f\xa1");
  EXPECT_TRUE(client.ended_within(2s));
}

TEST_F(RelayWebSocket, AClientThatBreaksTheProtocolGetsTheCodeAndIsEnded) {
  // Two halves and one more byte make 65,537, one over the limit, although each fragment alone is
  // well below it.
  const std::string half(32'768, 'q');
  struct Case {
    const char* what;
    std::string bytes;
    std::string code;
  } cases[] = {
      {"unmasked", client_frame(0x81, R"({"type":"host"})", false), "\x03\xea"},
      {"reserved bit", client_frame(0xC1, R"({"type":"host"})"), "\x03\xea"},
      {"not UTF-8", client_frame(0x81, "{\"type\":\"join\",\"code\":\"\xc3\x28\"}"), "\x03\xef"},
      {"too big in fragments", client_frame(0x01, half) + client_frame(0x80, half + "q"), "\x03\xf1"},
      {"long ping", client_frame(0x89, std::string(126, 'p')), "\x03\xea"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WebSocketTestClient client(target());
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.send_bytes(c.bytes));
    std::optional<WebSocketTestClient::Frame> close;
    // Other frames may come before the close frame and are skipped. An empty result ends the loop
    // too, and the assertion after it tells the two apart.
    while ((close = client.receive_frame()) && close->opcode != testing::kClose) {
    }
    ASSERT_TRUE(close) << "no close frame";
    EXPECT_EQ(close->payload, c.code);
    EXPECT_TRUE(client.ended_within(2s));
  }
  // The same process must still answer plain HTTP after these faults, so a fault ends one
  // connection and not the relay.
  EXPECT_EQ(testing::http_exchange(relay_->port(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status,
            200);
}

// A client still writing a message the relay refused hears why: the relay reads the rest away
// instead of closing under the client's writes, whose reset would lose the close frame.
TEST_F(RelayWebSocket, AClientStillWritingARefusedMessageHearsWhyItWasEnded) {
  WebSocketTestClient client(target());
  ASSERT_TRUE(client.open());
  // With its 14-byte header the frame is 102,414 bytes, sent in 13 pieces. The first piece already
  // holds the length, so the relay can refuse the message while twelve pieces are still to come.
  const std::string frame = client_frame(0x81, std::string(100 * 1024, 'Q'));
  constexpr std::size_t kPiece = 8 * 1024;
  for (std::size_t at = 0; at < frame.size(); at += kPiece) {
    ASSERT_TRUE(client.send_bytes(std::string_view(frame).substr(at, kPiece))) << "the relay reset the connection at " << at;
    // The pause lets the relay react between pieces; without it the whole frame could be on its
    // way before a reset had a chance to show in a later send.
    std::this_thread::sleep_for(20ms);
  }
  std::optional<WebSocketTestClient::Frame> close;
  while ((close = client.receive_frame()) && close->opcode != testing::kClose) {
  }
  ASSERT_TRUE(close) << "no close frame";
  EXPECT_EQ(close->payload, "\x03\xf1");
  EXPECT_TRUE(client.ended_within(2s));
}

TEST_F(RelayWebSocket, RelayedMessagesGoOnAsTheTextTheyCameAs) {
  WebSocketTestClient host(target()), viewer(target());
  const auto peer = seat(host, viewer);
  ASSERT_TRUE(peer);

  // From the host, byte for byte; from the viewer, only its peer set to its own id.
  const std::string offer = " {\"sdp\":\"v=0\\r\\n\", \"kind\":\"offer\", \"type\":\"sdp\", \"peer\":\"" + *peer + "\"}\n";
  ASSERT_TRUE(host.send_text(offer));
  // The leading space, the uneven spacing and the final newline would not survive decoding and
  // writing anew, so equality shows that the text itself was passed on.
  EXPECT_EQ(viewer.receive(), offer);
  // The claimed id is replaced where it stands, and the spacing around it stays.
  ASSERT_TRUE(viewer.send_text(R"({"type":"ice", "peer":"claimed", "mline":1, "candidate":"c"})"));
  EXPECT_EQ(host.receive(), R"({"type":"ice", "peer":")" + *peer + R"(", "mline":1, "candidate":"c"})");
  // With no peer in the message, the id is put in as the first member.
  ASSERT_TRUE(viewer.send_text(R"({"type":"ice","mline":2,"candidate":"d"})"));
  EXPECT_EQ(host.receive(), R"({"peer":")" + *peer + R"(","type":"ice","mline":2,"candidate":"d"})");

  // A message in another form is decoded and written anew, as before.
  ASSERT_TRUE(viewer.send_text(R"({"type":"ice","mline":3,"candidate":"e","unknown":[1]})"));
  // Compared as a decoded message, since the exact text of a rewritten one is not fixed here. The
  // unknown member has no place in Ice.
  auto rewritten = testing::next_of<msg::Ice>(host);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, (msg::Ice{.peer = *peer, .mline = 3, .candidate = "e"}));
}

// More than the relay reads of one socket in a row, in one write: the reader yields and comes back
// for the rest, though the socket gives no new sign that it has bytes.
TEST_F(RelayWebSocket, ABurstLargerThanOneTurnOfReadsIsForwardedWholeAndInOrder) {
  WebSocketTestClient host(target()), viewer(target());
  ASSERT_TRUE(seat(host, viewer));

  constexpr int kMessages = 60;  // within the host's queue and the rate window
  const std::string padding(200, 'c');
  std::string burst;
  for (int i = 0; i < kMessages; ++i) {
    // Each message is 239 or 240 bytes of JSON behind an 8-byte header, so the 60 frames come to
    // 14,870 bytes.
    burst += client_frame(0x81, R"({"type":"ice","mline":)" + std::to_string(i) + R"(,"candidate":")" + padding + "\"}");
  }
  // Guards the test's own premise: if the reader's buffer or its number of reads grew past the
  // burst, the test would no longer reach the yield, and it fails here instead of passing for
  // nothing.
  ASSERT_GT(burst.size(), SocketReader::kReadsInARow * SocketReader::kBufferBytes);
  ASSERT_TRUE(viewer.send_bytes(burst));
  for (int i = 0; i < kMessages; ++i) {
    auto ice = testing::next_of<msg::Ice>(host);
    ASSERT_TRUE(ice) << "message " << i << " never came";
    // The numbers must come back as 0, 1, 2 and so on, so a lost, repeated or swapped message
    // shows at its index.
    EXPECT_EQ(ice->mline, i);
  }
}

}  // namespace
}  // namespace tandor::relay::server
