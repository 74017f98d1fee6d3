/*
 * Follows ICE candidates in both directions and checks the events they leave in the diagnostics
 * log: remote ones on their way into a webrtcbin, local ones from its signal into the signalling
 * channel. The log is shared by all tests here and read back as text, so loggers carry distinct
 * roles and lines are picked out by role. Each logger has a limited allowance of events that its
 * copies share. Because lines are written in order, a later marker event proves that an earlier
 * one was not written.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/src/webrtc/ice_candidate_events.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "engine/tests/webrtc/webrtc_test_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::engine::webrtc {
namespace {

using testing::diagnostics_lines;

// A small text search and not a JSON parser: it returns the inside of a quoted value, or a bare
// value up to the next comma or brace, so "mline":2} gives 2. A missing key gives an empty string.
// Escaped quotes are not handled, which is enough for these one-word values.
std::string field_of(const std::string& line, const std::string& key) {
  std::string marker = "\"" + key + "\":";
  auto at = line.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  if (line[at] == '"') {
    auto end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  auto end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

// "direction/action/kind/transport/family/scope/mline" of each candidate line of `role`.
std::vector<std::string> candidate_events(const std::string& role, std::size_t count) {
  std::vector<std::string> events;
  // The quotes around the role are part of the search text, so a role does not match a longer one
  // that begins with it.
  for (const auto& line : diagnostics_lines({"\"event\":\"ice-candidate\"", "\"role\":\"" + role + "\""}, count)) {
    std::string event;
    for (const char* key : {"direction", "action", "kind", "transport", "family", "scope", "mline"}) {
      if (!event.empty()) event += '/';
      event += field_of(line, key);
    }
    events.push_back(event);
  }
  return events;
}

constexpr const char* kHostCandidate = "candidate:1 1 UDP 2122252543 10.77.0.2 40000 typ host";

TEST(IceCandidateLogger, RecordsAtMost512EventsPerConnectionAcrossThreads) {
  IceCandidateLogger logger("limit-a");
  IceCandidateLogger copy = logger;
  std::vector<std::thread> threads;
  // Four threads make 800 attempts, more than the allowance of 512, half through the original and
  // half through the copy. A copy that counted for itself would let both together exceed the
  // limit.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const IceCandidateLogger& mine = t % 2 == 0 ? logger : copy;
      for (int i = 0; i < 200; ++i) {
        emit_ice_candidate_event(mine, CandidateDirection::Local, CandidateAction::Gathered, 0, EndOfCandidates{});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The count must stop exactly at the limit, even with threads competing for the last events.
  EXPECT_EQ(logger.logged(), kMaxCandidateEvents);
  EXPECT_EQ(copy.logged(), kMaxCandidateEvents);

  IceCandidateLogger other("limit-b");
  // A logger built afresh starts from zero, so the allowance belongs to a logger and its copies
  // and not to the process.
  EXPECT_EQ(other.logged(), 0);
  emit_ice_candidate_event(other, CandidateDirection::Remote, CandidateAction::Signalled, 3, EndOfCandidates{});
  EXPECT_EQ(other.logged(), 1);
}

// The log's channel holds 128 lines and drops what does not fit: wait until the writer has
// caught up with earlier tests, so a line this test needs is not the one dropped.
void let_the_log_catch_up() {
  IceCandidateLogger probe("limit-settle");
  // The probe's own line can be dropped while the channel is full, so it is sent again until one
  // appears in the log. After ten tries the function gives up quietly and leaves it to the
  // caller's assertions to fail.
  for (int tries = 0; tries < 10; ++tries) {
    emit_ice_candidate_event(probe, CandidateDirection::Local, CandidateAction::Gathered, 0, EndOfCandidates{});
    if (!candidate_events("limit-settle", 1).empty()) return;
  }
}

TEST(IceCandidateLogger, SpentLoggerWritesNothingWhileAnotherStillDoes) {
  let_the_log_catch_up();
  IceCandidateLogger spent("limit-spent");
  // Uses up the whole allowance without writing any lines, which would flood the log's channel.
  while (spent.take_event()) {
  }
  emit_ice_candidate_event(spent, CandidateDirection::Local, CandidateAction::Gathered, 0, EndOfCandidates{});
  // The log is written in order, so once the later event is there the earlier one would be too.
  IceCandidateLogger fresh("limit-fresh");
  emit_ice_candidate_event(fresh, CandidateDirection::Local, CandidateAction::Gathered, 0, EndOfCandidates{});
  ASSERT_EQ(candidate_events("limit-fresh", 1).size(), 1u);
  EXPECT_TRUE(candidate_events("limit-spent", 0).empty());
}

TEST(IceCandidatePayload, NamesClassesInOrderAndNeverTheAddress) {
  EXPECT_EQ(ice_candidate_payload(CandidateDirection::Local, CandidateAction::Gathered, 1,
                                  parse_ice_candidate(kHostCandidate)),
            R"({"direction":"local","action":"gathered","kind":"host","transport":"udp","family":"ipv4",)"
            R"("scope":"private","mline":1})");
  // Text that could not be parsed has "unknown" for each class but keeps its direction, action and
  // media line index.
  EXPECT_EQ(ice_candidate_payload(CandidateDirection::Remote, CandidateAction::Invalid, 0, InvalidCandidate{}),
            R"({"direction":"remote","action":"invalid","kind":"unknown","transport":"unknown",)"
            R"("family":"unknown","scope":"unknown","mline":0})");
}

TEST(RemoteIceCandidate, RecordsEachStepAndSubmitsAllButInvalidText) {
  struct Case {
    const char* role;
    const char* candidate;
    std::vector<std::string> events;
  };
  // An accepted candidate leaves two events, one on arrival and one when it is handed to the
  // webrtcbin. Empty text and "a=end-of-candidates" are recorded alike. The line that stops after
  // "typ" has no type, so it leaves a single invalid event and is never submitted.
  const Case cases[] = {
      {"remote-host", kHostCandidate,
       {"remote/signalled/host/udp/ipv4/private/2", "remote/submitted/host/udp/ipv4/private/2"}},
      {"remote-end", "a=end-of-candidates",
       {"remote/end-of-candidates/unknown/unknown/unknown/unknown/2",
        "remote/submitted/unknown/unknown/unknown/unknown/2"}},
      {"remote-empty", "",
       {"remote/end-of-candidates/unknown/unknown/unknown/unknown/2",
        "remote/submitted/unknown/unknown/unknown/unknown/2"}},
      {"remote-short", "candidate:1 1 UDP 2122252543 10.77.0.2 40000 typ",
       {"remote/invalid/unknown/unknown/unknown/unknown/2"}},
  };
  tandor::testing::ScopedEnv env;
  env.set(kStunServerVariable, "");
  auto webrtcbin = make_webrtcbin("remote-candidates");
  ASSERT_TRUE(webrtcbin.has_value()) << webrtcbin.error().full();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    IceCandidateLogger logger(c.role);
    add_remote_ice_candidate(webrtcbin->get(), 2, c.candidate, logger);
    // A last event of our own shows that nothing further was recorded in between.
    emit_ice_candidate_event(logger, CandidateDirection::Local, CandidateAction::Gathered, 9, InvalidCandidate{});
    auto expected = c.events;
    // The marker is part of the expected list, so an extra event before it would break the
    // comparison.
    expected.push_back("local/gathered/unknown/unknown/unknown/unknown/9");
    EXPECT_EQ(candidate_events(c.role, expected.size()), expected);
  }
}

TEST(LocalIceCandidate, ForwardsEveryCandidateAndRecordsWhetherItWasSent) {
  tandor::testing::ScopedEnv env;
  env.set(kStunServerVariable, "");
  auto webrtcbin = make_webrtcbin("local-candidates");
  ASSERT_TRUE(webrtcbin.has_value());
  auto channel = async::make_unbounded<signal::message::Signal>();
  IceCandidateLogger logger("local-forward");
  connect_ice_candidate_handler(webrtcbin->get(), channel.sender, "p7", logger);

  // Emitted by hand, so no negotiation or real gathering is needed. GLib runs the handlers before
  // the emit call returns, which is why the channel can be read straight afterwards.
  g_signal_emit_by_name(webrtcbin->get(), "on-ice-candidate", 1u, kHostCandidate);
  g_signal_emit_by_name(webrtcbin->get(), "on-ice-candidate", 1u, "");
  auto first = channel.receiver.try_recv();
  auto second = channel.receiver.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<signal::message::Ice>(*first), (signal::message::Ice{"p7", 1, kHostCandidate}));
  // The empty candidate is forwarded unchanged, so the other side also learns that gathering has
  // ended.
  EXPECT_EQ(std::get<signal::message::Ice>(*second), (signal::message::Ice{"p7", 1, ""}));

  // With the receiver closed the next send must fail, and the log then says signalling-closed in
  // place of signalled. Both earlier messages have to be read before this point.
  channel.receiver.close();
  g_signal_emit_by_name(webrtcbin->get(), "on-ice-candidate", 0u, kHostCandidate);
  // Each candidate leaves a pair of events, the first for its arrival and the second for the
  // result of sending it. Index 0 marks the one sent after the close.
  const std::vector<std::string> expected{
      "local/gathered/host/udp/ipv4/private/1",
      "local/signalled/host/udp/ipv4/private/1",
      "local/end-of-candidates/unknown/unknown/unknown/unknown/1",
      "local/signalled/unknown/unknown/unknown/unknown/1",
      "local/gathered/host/udp/ipv4/private/0",
      "local/signalling-closed/host/udp/ipv4/private/0",
  };
  EXPECT_EQ(candidate_events("local-forward", expected.size()), expected);
  // Searches the whole log and not just this role, so an address written by an earlier test would
  // be noticed as well.
  EXPECT_EQ(testing::diagnostics_text().find("10.77.0.2"), std::string::npos);
}

}  // namespace
}  // namespace tandor::engine::webrtc
