/*
 * Runs a share as a single event loop. Bus errors, negotiation failures, relay signals, timer
 * ticks and the loss of the display are forwarded into one queue, and the loop finishes one event
 * before it takes the next, so handlers never overlap. A handler returns nothing to go on, or a
 * Status that ends the share. Faults of a single viewer go back through the failure channel and
 * lead to that viewer's removal, while faults of the share itself end the loop.
 */
#include "engine/src/host/host_session.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "common/async/event_feed.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/clock.hpp"
#include "common/json/value.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/host/host_status.hpp"
#include "engine/src/host/keyframe_requests.hpp"
#include "engine/src/host/viewer_names.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "platform/x11/display_loss.hpp"

namespace tandor::engine::host {
namespace {

using signal::message::Signal;
using Clock = std::chrono::steady_clock;

// A removed viewer's elements can still post an error while they wind down; errors that name
// one of the last this many viewers are theirs, not the share's.
constexpr std::size_t kDepartedViewersKept = 64;

struct IdleTick {};
// The generation tells a tick of the current sampling ticker from one that an aborted ticker had
// already queued.
struct SampleTick {
  std::uint64_t generation = 0;
};
struct RelayEnded {};
struct DisplayLost {
  Error error;
};

// Every source of the loop feeds one queue, so sources are served in the order their events
// arrived and none has priority over another.
using HostEvent =
    std::variant<webrtc::PipelineFailure, IdleTick, SampleTick, webrtc::NegotiationFailure, Signal, RelayEnded, DisplayLost>;
using EventSender = async::UnboundedSender<HostEvent>;

// Borrows the context for its whole life. Its run moves the receivers out of the context, so a
// context serves one session only.
class HostSession {
 public:
  explicit HostSession(HostSessionContext& context) : context_(context) {}

  boost::asio::awaitable<Status> run();

 private:
  boost::asio::awaitable<std::optional<Status>> handle(HostEvent event);
  boost::asio::awaitable<std::optional<Status>> handle_signal(Signal signal);
  std::optional<Status> handle_bus_error(const webrtc::PipelineFailure& failure);
  boost::asio::awaitable<Status> remove_viewer(const std::string& peer, const std::optional<std::string>& reason);
  void handle_answer(const signal::message::Sdp& sdp);
  void redraw_if_still();
  void sample_capture_rate();
  void restart_sampling();
  void print_share_code(const signal::message::Hosting& hosting);

  HostSessionContext& context_;
  EventSender events_{};
  std::vector<async::JoinHandle<void>> tasks_{};
  std::optional<async::JoinHandle<void>> sample_ticker_{};
  std::uint64_t sample_generation_ = 0;
  std::shared_ptr<std::atomic<bool>> idle_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> sample_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::deque<std::string> departed_{};  // the latest removed viewers, newest last
};

boost::asio::awaitable<Status> HostSession::run() {
  auto executor = co_await boost::asio::this_coro::executor;
  auto channel = async::make_unbounded<HostEvent>();
  events_ = channel.sender;
  tasks_.push_back(async::spawn(executor, async::forward_events(std::move(*context_.bus_errors), events_)));
  tasks_.push_back(async::spawn(executor, async::forward_events(std::move(*context_.failure_receiver), events_)));
  std::optional<HostEvent> relay_ended{RelayEnded{}};
  tasks_.push_back(async::spawn(
      executor, async::forward_events(std::move(context_.relay_client.incoming), events_, std::move(relay_ended))));
  HostEvent idle_tick{IdleTick{}};
  tasks_.push_back(async::spawn(executor, async::tick_every(kIdleRedrawPeriod, events_, std::move(idle_tick), idle_pending_)));
  restart_sampling();
  x11::DisplayLossWatch display_watch([events = events_](const Error& loss) { events.send(DisplayLost{loss}); });

  Status outcome;
  for (;;) {
    auto event = co_await channel.receiver.recv();
    if (!event) break;
    auto ended = co_await handle(std::move(*event));
    if (ended) {
      outcome = std::move(*ended);
      break;
    }
  }
  if (sample_ticker_) tasks_.push_back(std::move(*sample_ticker_));
  // All tasks are aborted before the first is joined, so none keeps running while another is
  // waited for, and none is left when the session returns.
  for (auto& task : tasks_) task.abort();
  for (auto& task : tasks_) co_await task.join();
  co_return outcome;
}

boost::asio::awaitable<std::optional<Status>> HostSession::handle(HostEvent event) {
  if (auto* bus = std::get_if<webrtc::PipelineFailure>(&event)) co_return handle_bus_error(*bus);
  if (auto* lost = std::get_if<DisplayLost>(&event)) co_return Status(fail(std::move(lost->error)));
  if (std::holds_alternative<IdleTick>(event)) {
    idle_pending_->store(false);
    if (!context_.viewer_table.empty()) redraw_if_still();
    co_return std::nullopt;
  }
  if (auto* tick = std::get_if<SampleTick>(&event)) {
    // A tick left over from an aborted ticker is dropped before the flag is touched: the flag now
    // belongs to the new ticker, and the old tick must neither clear it nor cut the new window
    // short.
    if (tick->generation != sample_generation_) co_return std::nullopt;
    sample_pending_->store(false);
    if (!context_.viewer_table.empty()) sample_capture_rate();
    co_return std::nullopt;
  }
  if (auto* failure = std::get_if<webrtc::NegotiationFailure>(&event)) {
    std::string line = fmt::format("[host] viewer {} negotiation failed: {}", printable_peer(failure->peer),
                                   unicode::replace_control_characters(failure->reason));
    // A failure can arrive after the viewer has left, or twice for one viewer. The first removes
    // the viewer and later ones are only printed; a removal that fails ends the share.
    if (context_.viewer_table.contains(failure->peer)) {
      std::optional<std::string> reason = failure->reason;
      auto removed = co_await remove_viewer(failure->peer, reason);
      if (!removed) co_return removed;
    }
    output::err_line(line);
    co_return std::nullopt;
  }
  if (auto* signal = std::get_if<Signal>(&event)) co_return co_await handle_signal(std::move(*signal));
  // Nothing here asks the relay to let go, so its end is never the share's own.
  co_return Status(fail(signal::client::relay_lost_error(context_.server, context_.relay_client)));
}

boost::asio::awaitable<std::optional<Status>> HostSession::handle_signal(Signal signal) {
  namespace message = signal::message;
  if (auto* authenticated = std::get_if<message::Authenticated>(&signal)) {
    output::out_line("[host] signed in as " + unicode::replace_control_characters(authenticated->name));
  } else if (auto* hosting = std::get_if<message::Hosting>(&signal)) {
    print_share_code(*hosting);
  } else if (auto* joined = std::get_if<message::ViewerJoined>(&signal)) {
    // The first viewer starts a fresh sampling window, so frames counted while nobody watched do
    // not enter the rate. This is tested before admit_viewer, while the table still shows that
    // nobody is watching.
    if (!context_.viewer_table.contains(joined->peer) && context_.viewer_table.empty()) restart_sampling();
    if (auto admitted = admit_viewer(context_, std::move(*joined)); !admitted) co_return admitted;
  } else if (auto* left = std::get_if<message::ViewerLeft>(&signal)) {
    if (context_.viewer_table.contains(left->peer)) {
      std::optional<std::string> no_failure;
      auto removed = co_await remove_viewer(left->peer, no_failure);
      if (!removed) co_return removed;
    }
  } else if (auto* sdp = std::get_if<message::Sdp>(&signal)) {
    handle_answer(*sdp);
  } else if (auto* ice = std::get_if<message::Ice>(&signal)) {
    auto viewer = context_.viewer_table.find(ice->peer);
    auto role = context_.role_table.find(ice->peer);
    // Both entries are needed, the webrtcbin and the candidate logger; a candidate for a peer
    // missing from either table, such as one that has just left, is dropped.
    if (viewer != context_.viewer_table.end() && role != context_.role_table.end()) {
      webrtc::add_remote_ice_candidate(viewer->second.webrtcbin.get(), ice->mline, std::move(ice->candidate), role->second);
    }
  } else if (auto* error = std::get_if<message::Error>(&signal)) {
    output::err_line("[host] server: " + unicode::replace_control_characters(error->message));
  }
  co_return std::nullopt;
}

void HostSession::print_share_code(const signal::message::Hosting& hosting) {
  if (hosting.diagnostic_session) {
    json::Value::Object payload;
    payload.emplace_back("id", json::Value::string(*hosting.diagnostic_session));
    emit_media_event("diagnostic-session", "host", json::Value::object(std::move(payload)));
  }
  std::string code = unicode::replace_control_characters(hosting.code);
  output::write_text(output::Stream::Out, fmt::format("\n  Share this code:  {}\n\n", code));
  output::write_text(output::Stream::Out, fmt::format("  Viewers run:  tandor watch --code {}\n\n", code));
}

void HostSession::handle_answer(const signal::message::Sdp& sdp) {
  if (sdp.kind != "answer") return;
  auto viewer = context_.viewer_table.find(sdp.peer);
  if (viewer == context_.viewer_table.end()) return;
  auto answer = webrtc::parse_session_description("answer", sdp.sdp);
  if (!answer) {
    // A malformed answer is reported through the failure channel instead of removing the viewer
    // here, so failures reach removal by one path, in handle.
    context_.failure_sender.send(webrtc::NegotiationFailure{sdp.peer, "malformed answer: " + answer.error().message()});
    return;
  }
  webrtc::install_host_answer(viewer->second.webrtcbin.get(), std::move(*answer), sdp.peer, context_.failure_sender,
                              context_.redraw_window);
}

std::optional<Status> HostSession::handle_bus_error(const webrtc::PipelineFailure& failure) {
  // The capture source fails once the display is gone; the loss is the cause to report.
  if (auto lost = x11::display_loss()) return Status(fail(std::move(*lost)));
  std::vector<std::string> present;
  for (const auto& [peer, viewer] : context_.viewer_table) present.push_back(peer);
  std::vector<std::string> departed(departed_.begin(), departed_.end());
  // The error's path is matched against present and departed peers. An error of a present viewer
  // is queued as a negotiation failure and costs only that viewer, one of a departed viewer is
  // ignored, and one of the share ends the loop.
  BusErrorOwner owner = bus_error_owner(failure.path, present, departed);
  switch (owner.kind) {
    case BusErrorOwner::Kind::Viewer:
      context_.failure_sender.send(webrtc::NegotiationFailure{owner.peer, failure.text});
      return std::nullopt;
    case BusErrorOwner::Kind::Departed: return std::nullopt;
    case BusErrorOwner::Kind::Share: break;
  }
  return Status(fail(failure.text));
}

// The peer must be in the table: the iterator is used unchecked, and both callers test with
// contains first. The viewer leaves both tables before the first wait, so signals handled later no
// longer find it.
boost::asio::awaitable<Status> HostSession::remove_viewer(const std::string& peer, const std::optional<std::string>& reason) {
  auto found = context_.viewer_table.find(peer);
  HostViewer viewer = std::move(found->second);
  context_.viewer_table.erase(found);
  context_.role_table.erase(peer);
  // Recorded before the teardown, whose late errors wait in the queue until this event is done and
  // must then find the peer here. With 64 names kept, the 65th removal drops the oldest.
  departed_.push_back(peer);
  if (departed_.size() > kDepartedViewersKept) departed_.pop_front();
  std::string label = viewer.label;
  auto queued = co_await await_viewer_teardown(*context_.runtime, std::move(viewer), context_.teardown_worker);
  if (!queued) co_return queued;
  auto drained = co_await wait_for_teardown_drain(*context_.runtime, context_.teardown_worker, context_.viewer_table.size());
  if (!drained) co_return drained;
  std::string left = fmt::format("[host] {} left ({} remaining)", label, context_.viewer_table.size());
  HostStatusEvent status{"left", peer, label, std::nullopt, std::nullopt};
  if (reason) {
    print_host_status(status);
    output::out_line(left);
  } else {
    output::out_line(left);
    print_host_status(status);
  }
  co_return Status{};
}

void HostSession::redraw_if_still() {
  if (!context_.redraw_window) return;
  // The clock is read before the frame time, so a frame landing between the two reads can be later
  // than since_start; capture_stalled counts that as no silence.
  std::uint64_t since_start = elapsed_millis(context_.capture_rate.capture_start, Clock::now());
  if (capture_stalled(since_start, context_.capture_rate.last_frame_ms->load())) context_.redraw_window();
}

void HostSession::sample_capture_rate() {
  auto now = Clock::now();
  auto elapsed = std::max(now - context_.gop_window_start, Clock::duration::zero());
  std::uint64_t elapsed_ms = elapsed_millis(context_.gop_window_start, now);
  context_.gop_window_start = now;
  // The exchange reads and resets in one step; a load followed by a store would lose a frame
  // counted in between.
  std::uint64_t frames = context_.capture_rate.captured_frames->exchange(0);
  if (frames > 0 && elapsed > Clock::duration::zero()) {
    json::Value::Object payload;
    payload.emplace_back("sampled_frames", json::Value::unsigned_integer(frames));
    payload.emplace_back("sampled_ms", json::Value::unsigned_integer(elapsed_ms));
    payload.emplace_back("measured_gop_size",
                         json::Value::unsigned_integer(measured_gop_for(frames, elapsed, context_.settings.fps)));
    payload.emplace_back("active_gop_size", json::Value::unsigned_integer(context_.active_gop));
    emit_media_event("encoder-gop", "host", json::Value::object(std::move(payload)));
  }
  request_keyframe(context_.video_tee.get());
}

void HostSession::restart_sampling() {
  // The counter and the window start are reset together because the rate is one divided by the
  // other. The raised generation makes queued ticks of the old ticker stale, and the fresh flag
  // keeps the new ticker from inheriting a pending mark that a stale tick would not clear.
  context_.capture_rate.captured_frames->store(0);
  context_.gop_window_start = Clock::now();
  if (sample_ticker_) sample_ticker_->abort();
  ++sample_generation_;
  sample_pending_ = std::make_shared<std::atomic<bool>>(false);
  HostEvent tick{SampleTick{sample_generation_}};
  auto executor = context_.runtime->executor();
  auto ticker = async::tick_every(kSamplePeriod, events_, std::move(tick), sample_pending_);
  // The aborted ticker is kept rather than dropped, because run still has to join it.
  if (sample_ticker_) tasks_.push_back(std::move(*sample_ticker_));
  sample_ticker_ = async::spawn(executor, std::move(ticker));
}

}  // namespace

bool capture_stalled(std::uint64_t since_start_ms, std::uint64_t last_frame_ms) {
  if (last_frame_ms == 0) return false;
  // With the 100 ms limit, a last frame at 4900 seen at 5000 is 100 ms of silence and stalled,
  // while one at 4950 is not. A last frame later than since_start_ms counts as 0 instead of
  // wrapping round to a huge unsigned number.
  std::uint64_t silent = since_start_ms > last_frame_ms ? since_start_ms - last_frame_ms : 0;
  return silent >= static_cast<std::uint64_t>(kIdleRedrawAfter.count());
}

std::uint32_t active_gop_for(std::uint32_t fps) {
  // 30 fps gives 60, 60 and 144 both give 120, and 0 counts as 1 and gives 2. The product is taken
  // in 64 bits so that a large fps cannot wrap.
  std::uint64_t doubled = 2ull * std::max<std::uint32_t>(fps, 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled, 120));
}

std::uint32_t measured_gop_for(std::uint64_t frames, std::chrono::steady_clock::duration elapsed, std::uint32_t fps) {
  // With 60 fps configured, 45 frames in 2 s make 22.5, rounded to 23, and a GOP of 46; 150 frames
  // make 75, capped to 60, and a GOP of 120. One frame in 3 s rounds to 0, is raised to 1 and
  // gives 2.
  double seconds = std::chrono::duration<double>(elapsed).count();
  double measured = seconds > 0 ? std::round(static_cast<double>(frames) / seconds) : 0.0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamped first, because converting a double beyond the range of the integer type is undefined.
  std::uint32_t rate = static_cast<std::uint32_t>(std::clamp(measured, 0.0, kMax));
  std::uint32_t cap = std::max<std::uint32_t>(fps, 1);
  rate = rate == 0 ? 1 : std::min(rate, cap);
  std::uint64_t doubled = 2ull * rate;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled, 2147483647ull));
}

boost::asio::awaitable<Status> run_host_session(HostSessionContext& context) {
  HostSession session(context);
  co_return co_await session.run();
}

}  // namespace tandor::engine::host
