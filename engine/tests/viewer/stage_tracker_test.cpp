/*
 * Drives the connection stage tracker with a hand-advanced clock and checks what it leaves behind:
 * the records in the media log, the messages given to the window, and the shared stage state. The
 * fixture's window callback stores each message with the stage another thread could read at that
 * moment, so a test sees both the message and whether the state was already updated and unlocked.
 * Log records are read back in rounds through take_records, which returns only what was written
 * since its previous call. A test that wants to look at later records alone therefore has to call
 * it once first to use up the earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/clock.hpp"
#include "common/json/value.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/viewer/stage_tracker.hpp"
#include "engine/tests/support/media_log.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using webrtc::StageEvent;
using Stage = ConnectionStage;

// One "connection-stage" log line reduced to its payload. The defaulted equality lets a whole
// expected sequence be compared in one assertion, times included.
struct Record {
  std::string stage;
  std::string event;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t previous_stage_ms = 0;
  friend bool operator==(const Record&, const Record&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a readable record when a
// comparison fails.
void PrintTo(const Record& r, std::ostream* os) {
  *os << "{" << r.stage << ", " << r.event << ", " << r.elapsed_ms << ", " << r.previous_stage_ms << "}";
}

// One call of the window's callback. Comparing stage_seen as well as the message means a delivery
// made before the stage was stored, or with the state still locked, does not equal the expected
// one.
struct Delivery {
  WindowMessage message;
  bool wait;
  std::optional<Stage> stage_seen;  // what the window read under the state's lock; none if locked
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

void PrintTo(const Delivery& d, std::ostream* os) {
  *os << "{" << static_cast<int>(d.message) << ", " << d.wait << ", "
      << (d.stage_seen ? std::string(connection_stage_text(*d.stage_seen)) : "locked") << "}";
}

// The event name is tested first, so the payload's "round" is looked up only on marker lines;
// other events need not have that key.
bool is_round_marker(const json::Value& line, std::uint64_t round) {
  const json::Value* payload = line.find("payload");
  return line.find("event")->as_string() == "test-round-end" && payload->find("round")->as_unsigned() == round;
}

Record record_of(const json::Value& line) {
  const json::Value& payload = *line.find("payload");
  std::vector<std::string> keys;
  for (const auto& member : payload.as_object()) keys.push_back(member.key);
  // Compares names in their written order, so an added, missing or reordered payload key fails the
  // test even when the four values read below are right.
  EXPECT_EQ(keys, (std::vector<std::string>{"stage", "event", "elapsed_ms", "previous_stage_ms"}));
  return {payload.find("stage")->as_string(), payload.find("event")->as_string(),
          payload.find("elapsed_ms")->as_unsigned(), payload.find("previous_stage_ms")->as_unsigned()};
}

// The "connection-stage" records written since the previous call: a numbered marker closes each
// round, and the writer keeps one thread's lines in order.
std::vector<Record> take_records() {
  // Static, so the numbering runs on across all tests in the process. Markers of earlier tests
  // stay in the log, and a number used twice would end a later round too soon.
  static std::uint64_t round = 0;
  ++round;
  // Goes out under the same "watch" role that is read back below, so the marker lands behind the
  // records this thread has already emitted.
  emit_media_event("test-round-end", "watch",
                   json::Value::object({{"round", json::Value::unsigned_integer(round)}}));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each poll reads the log again from its start and collects afresh; keeping the vector between
    // polls would add the same records twice.
    std::vector<Record> records;
    // Rounds count from 1, so no marker 0 exists to open the first round; that round takes in
    // everything from the start of the log.
    bool inside = round == 1;
    for (const auto& line : testing::media_log_lines("watch")) {
      if (is_round_marker(line, round - 1)) inside = true;
      // Seeing this round's own marker is the only successful way out: by then the lines before it
      // are in the log. An empty result from here means that nothing was recorded, not that the
      // writer was late.
      if (is_round_marker(line, round)) return records;
      if (inside && line.find("event")->as_string() == "connection-stage") records.push_back(record_of(line));
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "round marker " << round << " never written";
  return {};
}

class StageTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    take_records();  // whatever an earlier test left behind
    window->window = 0x2a00007;
    // Captures the fixture itself, so a copy of this callback in another window record still
    // appends to this deliveries vector and reads whatever the state member points to at the time
    // of the call.
    window->deliver = [this](WindowMessage message, bool wait) {
      deliveries.push_back({message, wait, stage_seen_by_window()});
    };
  }

  // Read from another thread, as the window thread would: fails if the tracker holds the lock.
  std::optional<Stage> stage_seen_by_window() {
    // A separate thread is needed because calling try_lock on a std::mutex the calling thread
    // already owns is undefined. Waiting on get() finishes the reading before the callback
    // returns, so the tracker cannot move on in between.
    return std::async(std::launch::async, [this]() -> std::optional<Stage> {
             std::unique_lock lock(state->mutex, std::try_to_lock);
             if (!lock.owns_lock()) return std::nullopt;
             return state->stage;
           }).get();
  }

  ManualClock clock;
  std::shared_ptr<ViewerWindowRecord> window = std::make_shared<ViewerWindowRecord>();
  std::shared_ptr<ConnectionStageState> state = std::make_shared<ConnectionStageState>();
  // Built from window, state and clock, so it has to stay declared after them: members are
  // initialized in declaration order.
  ConnectionStageTracker tracker{window, state, clock};
  std::vector<Delivery> deliveries;
};

// The delay counts from the previous step, not from the start of the run.
struct Step {
  std::chrono::milliseconds after;
  StageEvent event;
};

// For a failed run, stage and last_progress differ: the first is the failure, the second the
// furthest stage reached before it. Otherwise they are the same.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  Stage stage;
  Stage last_progress;
  std::vector<Record> records;  // after the start record
  std::vector<Delivery> deliveries;  // after the start's
};

// A posted message does not ask the window to wait; the cases expect this for progress and kSent,
// with wait set, for failures.
constexpr Delivery kPosted(Stage stage) { return {WindowMessage::StageChanged, false, stage}; }
constexpr Delivery kSent(Stage stage) { return {WindowMessage::StageChanged, true, stage}; }

// Elapsed time counts from the start, and previous_stage_ms from the last change of stage, not the
// last event. In the full run, ice-gathering comes at 100 + 50 + 50 = 200 ms; the offer at 150 ms
// changed no stage, so the previous stage lasted 200 - 100 = 100 ms.
TEST_F(StageTrackerTest, EventSequencesMoveForwardOnly) {
  const std::vector<SequenceCase> cases = {
      {"full run, repeats and late arrivals dropped",
       {{100ms, StageEvent::StreamInfo},
        {50ms, StageEvent::SdpOfferReceived},
        {50ms, StageEvent::IceGathering},
        {20ms, StageEvent::IceChecking},
        {80ms, StageEvent::IceConnected},
        {10ms, StageEvent::PadAdded},
        {100ms, StageEvent::PeerConnected},
        {40ms, StageEvent::ReceiveBranchReady},
        {60ms, StageEvent::FirstVideoFrame}},
       Stage::Connected,
       Stage::Connected,
       {{"exchanging-stream-details", "stream-info", 100, 100},
        {"finding-direct-route", "ice-gathering", 200, 100},
        {"securing-connection", "ice-connected", 300, 100},
        {"starting-video-and-audio", "peer-connected", 410, 110},
        {"connected", "first-video-frame", 510, 100}},
       {kPosted(Stage::ExchangingStreamDetails), kPosted(Stage::FindingDirectRoute),
        kPosted(Stage::SecuringConnection), kPosted(Stage::StartingVideoAndAudio), kPosted(Stage::Connected)}},
      {"stages may be skipped",
       {{250ms, StageEvent::IceConnected}, {5ms, StageEvent::IceGathering}, {5ms, StageEvent::WatchStarted}},
       Stage::SecuringConnection,
       Stage::SecuringConnection,
       {{"securing-connection", "ice-connected", 250, 250}},
       {kPosted(Stage::SecuringConnection)}},
      {"failure after connected is dropped",
       {{10ms, StageEvent::FirstVideoFrame}, {10ms, StageEvent::RoomFailed}},
       Stage::Connected,
       Stage::Connected,
       {{"connected", "first-video-frame", 10, 10}},
       {kPosted(Stage::Connected)}},
      {"first failure wins",
       {{30ms, StageEvent::StreamInfo},
        {70ms, StageEvent::NetworkFailed},
        {10ms, StageEvent::NegotiationFailed},
        {10ms, StageEvent::FirstVideoFrame}},
       Stage::FailedNetwork,
       Stage::ExchangingStreamDetails,
       {{"exchanging-stream-details", "stream-info", 30, 30}, {"failed-network", "network-failed", 100, 70}},
       {kPosted(Stage::ExchangingStreamDetails), kSent(Stage::FailedNetwork)}},
      {"failure from joining-room",
       {{400ms, StageEvent::SignalingFailed}},
       Stage::FailedSignaling,
       Stage::JoiningRoom,
       {{"failed-signaling", "signaling-failed", 400, 400}},
       {kSent(Stage::FailedSignaling)}},
      {"failure from starting-video-and-audio",
       {{100ms, StageEvent::PeerConnected}, {900ms, StageEvent::PlaybackFailed}},
       Stage::FailedPlayback,
       Stage::StartingVideoAndAudio,
       {{"starting-video-and-audio", "peer-connected", 100, 100},
        {"failed-playback", "playback-failed", 1000, 900}},
       {kPosted(Stage::StartingVideoAndAudio), kSent(Stage::FailedPlayback)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window_record = std::make_shared<ViewerWindowRecord>();
    window_record->window = 0x2a00007;
    window_record->deliver = window->deliver;
    // Replaces the fixture's member instead of using a local, because the callback copied above
    // reads the stage through that member.
    state = std::make_shared<ConnectionStageState>();
    deliveries.clear();
    auto run = std::make_shared<ConnectionStageTracker>(window_record, state, clock);
    std::shared_ptr<webrtc::StageEventSink> sink = run;

    start_connection_tracker(*run);
    for (const auto& step : c.steps) {
      // The clock moves before the event is reported, so the step's delay is part of the time
      // recorded for it.
      clock.advance(step.after);
      webrtc::advance_stage(sink, step.event);
    }

    std::vector<Record> records = {{"joining-room", "watch-started", 0, 0}};
    records.insert(records.end(), c.records.begin(), c.records.end());
    std::vector<Delivery> expected = {kPosted(Stage::JoiningRoom)};
    expected.insert(expected.end(), c.deliveries.begin(), c.deliveries.end());
    EXPECT_EQ(take_records(), records);
    EXPECT_EQ(deliveries, expected);
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->stage, c.stage);
    EXPECT_EQ(state->last_progress_stage, c.last_progress);
  }
}

// Every event is reported to a new tracker still in joining-room, so each one moves the stage by
// itself. The clock never advances, which leaves both times at 0.
TEST_F(StageTrackerTest, EachEventAsksForItsStage) {
  const std::vector<std::tuple<StageEvent, const char*, const char*>> cases = {
      {StageEvent::StreamInfo, "stream-info", "exchanging-stream-details"},
      {StageEvent::SdpOfferReceived, "sdp-offer-received", "exchanging-stream-details"},
      {StageEvent::SdpOfferInstalled, "sdp-offer-installed", "exchanging-stream-details"},
      {StageEvent::SdpAnswerInstalled, "sdp-answer-installed", "exchanging-stream-details"},
      {StageEvent::PadAdded, "pad-added", "exchanging-stream-details"},
      {StageEvent::ReceiveBranchReady, "receive-branch-ready", "exchanging-stream-details"},
      {StageEvent::IceGathering, "ice-gathering", "finding-direct-route"},
      {StageEvent::IceChecking, "ice-checking", "finding-direct-route"},
      {StageEvent::IceConnected, "ice-connected", "securing-connection"},
      {StageEvent::PeerConnected, "peer-connected", "starting-video-and-audio"},
      {StageEvent::FirstVideoFrame, "first-video-frame", "connected"},
      {StageEvent::SignalingFailed, "signaling-failed", "failed-signaling"},
      {StageEvent::RoomFailed, "room-failed", "failed-room"},
      {StageEvent::NegotiationFailed, "negotiation-failed", "failed-negotiation"},
      {StageEvent::NetworkFailed, "network-failed", "failed-network"},
      {StageEvent::PlaybackFailed, "playback-failed", "failed-playback"},
  };
  for (const auto& [event, event_text, stage_text] : cases) {
    SCOPED_TRACE(event_text);
    ConnectionStageTracker run(window, std::make_shared<ConnectionStageState>(), clock);
    start_connection_tracker(run);
    advance_connection_stage(run, event);
    std::vector<Record> expected = {{"joining-room", "watch-started", 0, 0}, {stage_text, event_text, 0, 0}};
    EXPECT_EQ(take_records(), expected);
  }
}

// Events before the start must leave no trace, not even an early failure, which would otherwise
// block the later progress. The second start comes at 500 ms; had it reset the clock's origin,
// stream-info would show 100 instead of 600.
TEST_F(StageTrackerTest, NothingHappensBeforeStartAndSecondStartIsIgnored) {
  advance_connection_stage(tracker, StageEvent::StreamInfo);
  advance_connection_stage(tracker, StageEvent::NetworkFailed);
  EXPECT_TRUE(take_records().empty());
  EXPECT_TRUE(deliveries.empty());
  EXPECT_FALSE(state->started);

  start_connection_tracker(tracker);
  clock.advance(500ms);
  start_connection_tracker(tracker);
  clock.advance(100ms);
  advance_connection_stage(tracker, StageEvent::StreamInfo);

  // Times still count from the first start.
  EXPECT_EQ(take_records(), (std::vector<Record>{{"joining-room", "watch-started", 0, 0},
                                                 {"exchanging-stream-details", "stream-info", 600, 600}}));
  // One for the first start and one for stream-info; the repeated start delivers nothing.
  EXPECT_EQ(deliveries.size(), 2u);
}

TEST_F(StageTrackerTest, ClosedWindowStopsEverything) {
  start_connection_tracker(tracker);
  // Uses up the start record, so that the empty result expected below speaks only for what happens
  // after the window closes.
  take_records();
  deliveries.clear();

  window->open = false;
  EXPECT_FALSE(tracker.window_open());
  advance_connection_stage(tracker, StageEvent::StreamInfo);
  request_window_reveal(tracker);
  EXPECT_TRUE(take_records().empty());
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(state->stage, Stage::JoiningRoom);

  // Closing also holds back a start: a new tracker on the closed window writes no record and
  // leaves its state unstarted.
  ConnectionStageTracker never_started(window, std::make_shared<ConnectionStageState>(), clock);
  start_connection_tracker(never_started);
  EXPECT_TRUE(take_records().empty());
  EXPECT_FALSE(never_started.stage_state().started);
}

// A window record without a handle is different from a closed one: stages still advance and are
// logged, and only the messages, the reveal included, are dropped.
TEST_F(StageTrackerTest, MissingWindowStillWritesRecords) {
  EXPECT_EQ(get_viewer_window_handle(*window), std::optional<std::uint64_t>(0x2a00007));
  window->window.reset();
  EXPECT_EQ(get_viewer_window_handle(*window), std::nullopt);

  start_connection_tracker(tracker);
  advance_connection_stage(tracker, StageEvent::RoomFailed);
  request_window_reveal(tracker);

  EXPECT_EQ(take_records(), (std::vector<Record>{{"joining-room", "watch-started", 0, 0},
                                                 {"failed-room", "room-failed", 0, 0}}));
  EXPECT_TRUE(deliveries.empty());
}

// The stage seen is the state's initial one, as nothing has started; a reveal changes no stage and
// writes no record.
TEST_F(StageTrackerTest, RevealIsPostedWithoutStart) {
  request_window_reveal(tracker);
  EXPECT_EQ(deliveries, (std::vector<Delivery>{{WindowMessage::Reveal, false, Stage::JoiningRoom}}));
  EXPECT_TRUE(take_records().empty());
}

TEST_F(StageTrackerTest, ConcurrentReportersRecordEachStageOnce) {
  // The fixture's callback appends to a plain vector without a lock, which several reporting
  // threads must not do at once.
  window->deliver = [](WindowMessage, bool) {};
  start_connection_tracker(tracker);
  // All threads report in this same order, so no stage can be skipped: whichever thread reports an
  // event has already reported those before it.
  const std::vector<StageEvent> run = {StageEvent::StreamInfo, StageEvent::IceGathering, StageEvent::IceConnected,
                                       StageEvent::PeerConnected, StageEvent::FirstVideoFrame};
  std::vector<std::thread> reporters;
  for (int i = 0; i < 4; ++i) {
    reporters.emplace_back([&] {
      for (StageEvent event : run) advance_connection_stage(tracker, event);
    });
  }
  for (auto& reporter : reporters) reporter.join();

  // Records are written after the state's lock is released, so threads may write them out of order.
  std::vector<std::string> stages;
  for (const auto& record : take_records()) stages.push_back(record.stage);
  std::sort(stages.begin(), stages.end());
  // Sorted by name, not by progress. The start plus five events give six entries, and a stage
  // recorded by two threads would make the list longer.
  EXPECT_EQ(stages, (std::vector<std::string>{"connected", "exchanging-stream-details", "finding-direct-route",
                                              "joining-room", "securing-connection", "starting-video-and-audio"}));
  EXPECT_EQ(state->stage, Stage::Connected);
}

}  // namespace
}  // namespace tandor::engine::viewer
