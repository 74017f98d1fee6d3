// The real `tandor serve` writing into a pipe whose reader has gone (closed) or never reads
// (stalled): the relay must neither die of the broken pipe nor let a full one stop its work.
// Each case runs with stdout alone in the pipe and with stdout and stderr sharing it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/health_watch.hpp"
#include "tests/support/piped_relay.hpp"
#include "tests/support/relay_signalling.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using testing::PipedRelay;
using testing::TcpTarget;
using testing::WebSocketTestClient;
namespace msg = signal::message;

// Hosts that open a room and leave, each leaving lines behind: "[signal] room closed" on stdout
// and, for those that drop the connection, a disconnect line on stderr. How many got no code.
int hosts_come_and_go(const TcpTarget& relay, int count) {
  int unanswered = 0;
  for (int i = 0; i < count && unanswered < 3; ++i) {
    WebSocketTestClient host(relay);
    if (testing::host_room(host, 2s).empty()) ++unanswered;
    if (i % 2 == 0) host.close_properly(); else host.drop();
  }
  return unanswered;
}

// A host and a viewer trade an offer and an answer through a room.
void expect_rooms_forward(const TcpTarget& relay) {
  WebSocketTestClient host(relay), viewer(relay);
  const std::string code = testing::host_room(host);
  ASSERT_FALSE(code.empty()) << "no share code";
  auto admitted = testing::join_room(viewer, code);
  ASSERT_TRUE(admitted && std::holds_alternative<msg::StreamInfo>(*admitted)) << "the viewer was not admitted";
  auto joined = testing::next_of<msg::ViewerJoined>(host);
  ASSERT_TRUE(joined) << "the host never heard of its viewer";
  testing::send_signal(viewer, msg::Sdp{.peer = "", .kind = "offer", .sdp = "v=0 offer"});
  auto offer = testing::next_of<msg::Sdp>(host);
  ASSERT_TRUE(offer) << "the offer was not forwarded";
  EXPECT_EQ(offer->sdp, "v=0 offer");
  testing::send_signal(host, msg::Sdp{.peer = joined->peer, .kind = "answer", .sdp = "v=0 answer"});
  auto answer = testing::next_of<msg::Sdp>(viewer);
  ASSERT_TRUE(answer) << "the answer was not forwarded";
  EXPECT_EQ(answer->sdp, "v=0 answer");
}

class BrokenOutput : public ::testing::TestWithParam<PipedRelay::Piped> {};

TEST_P(BrokenOutput, AClosedPipeLeavesTheRelayServing) {
  PipedRelay relay(GetParam());
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};
  relay.close_pipe();

  EXPECT_EQ(hosts_come_and_go(target, 20), 0);
  ASSERT_TRUE(relay.running()) << "the relay ended after writing to a closed pipe: " << relay.ending();
  EXPECT_TRUE(testing::health_answer_time(target, 1s)) << "GET /health unanswered";
  expect_rooms_forward(target);
  EXPECT_EQ(hosts_come_and_go(target, 20), 0) << "lines after the first ones";
  EXPECT_TRUE(relay.running()) << relay.ending();
}

TEST_P(BrokenOutput, AStalledPipeStopsNeitherRoomsNorHealth) {
  PipedRelay relay(GetParam());
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};

  // Many times the lines that fill the pipe's buffer, and more than the relay has workers.
  const int unanswered = hosts_come_and_go(target, 600);
  EXPECT_EQ(unanswered, 0) << "hosts stopped getting codes once the pipe was full";
  testing::HealthWatch health(target);
  expect_rooms_forward(target);
  std::this_thread::sleep_for(1s);
  health.stop();
  EXPECT_EQ(health.missed(), 0) << health.summary();
  EXPECT_TRUE(relay.running()) << relay.ending();
}

INSTANTIATE_TEST_SUITE_P(Pipes, BrokenOutput,
                         ::testing::Values(PipedRelay::Piped::Stdout, PipedRelay::Piped::StdoutAndStderr),
                         [](const auto& info) {
                           return info.param == PipedRelay::Piped::Stdout ? "Stdout" : "StdoutAndStderr";
                         });

}  // namespace
}  // namespace tandor::relay
