/*
 * Runs one viewing of a stream from relay connection to teardown, shown in a window or written to
 * a file. A session connects, sends its join, builds a GStreamer pipeline around a webrtcbin, then
 * feeds relay messages, failures, timer ticks and display loss into one channel that a single loop
 * handles. A handler returns nothing to go on, or a status that ends the run. Order matters: the
 * client must exist before the pipeline's callbacks take its outgoing channel, and the pipeline is
 * stopped before the window is let go.
 */
#include "engine/src/viewer/watch/watch_session.hpp"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "common/async/event_feed.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/auth/relay_authentication.hpp"
#include "common/session/session_file.hpp"
#include "engine/src/commands/async_runner.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/media/jitter_buffer.hpp"
#include "engine/src/media_diagnostics/media_monitor.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"
#include "engine/src/viewer/receive/receive_dispatch.hpp"
#include "engine/src/viewer/watch/join_warm_up.hpp"
#include "engine/src/webrtc/connection_states.hpp"
#include "engine/src/webrtc/media_path_watch.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "platform/x11/display_loss.hpp"
#include "signal/src/client/signal_client.hpp"

namespace tandor::engine::viewer {
namespace {

namespace message = signal::message;
using message::Signal;
using signal::client::SignalClient;
using webrtc::StageEvent;
using namespace std::chrono_literals;

// The longest a windowed loop sleeps without an event, and so about how late it notices a closed
// window or a profile request from the overlay.
constexpr auto kLoopWake = 100ms;
constexpr auto kConnectPoll = 25ms;
constexpr std::string_view kRole = "watch";

struct LoopTick {};
// Sent by the feed of relay messages when that feed runs out, so it arrives behind the messages
// already queued.
struct RelayEnded {};
struct DisplayLost {
  Error error;
};
using WatchEvent = std::variant<Signal, webrtc::PipelineFailure, webrtc::NegotiationFailure, LoopTick, RelayEnded, DisplayLost>;

// Takes the record by value, so the coroutine frame keeps it alive while it polls.
boost::asio::awaitable<void> wait_until_closed(std::shared_ptr<ViewerWindowRecord> record) {
  while (record->open.load()) co_await async::sleep_for(kConnectPoll);
}

Status send(const SignalClient& client, Signal signal) {
  if (!client.outgoing.send(std::move(signal))) return fail("channel closed");
  return {};
}

// `host_id` must be present, which the caller checks; a missing name or avatar is written as JSON
// null.
std::string watch_host_line(const message::StreamInfo& info) {
  json::Value::Object host;
  host.emplace_back("id", json::Value::string(*info.host_id));
  host.emplace_back("name", info.host_name ? json::Value::string(*info.host_name) : json::Value::null());
  host.emplace_back("avatar_url", info.host_avatar ? json::Value::string(*info.host_avatar) : json::Value::null());
  return "[watch-host] " + json::to_json(json::Value::object(std::move(host)));
}

// The receive side of one run: the pipeline with its "viewer" webrtcbin and what hangs off it.
struct ReceiveSide {
  GstPtr<GstElement> pipeline;
  GstPtr<GstElement> webrtcbin;
  std::shared_ptr<PlayoutSync> playout_sync;
  std::shared_ptr<ReceiveWorkerState> workers;
  std::shared_ptr<MediaProgressCounters> progress;
  std::optional<MediaMonitor> monitor;
  // Zero means that no handler is connected.
  gulong pad_added = 0;
};

// Disconnects the pad handler, then joins the workers, stops the monitor and stops the
// pipeline on the blocking pool, since each of those may wait.
boost::asio::awaitable<std::optional<Error>> disconnect_watch_signals(async::Runtime& runtime, ReceiveSide& side) {
  // The handler goes first, so no new branch is started while the existing workers are being
  // joined. Clearing the id keeps a second call from disconnecting it again.
  if (side.pad_added != 0) g_signal_handler_disconnect(side.webrtcbin.get(), side.pad_added);
  side.pad_added = 0;
  // Capturing `side` by reference holds because the coroutine waits for this task before it
  // returns.
  auto teardown = [&side]() -> std::optional<Error> {
    // A join error does not cut the teardown short: it is passed into the pipeline stop, which
    // runs either way.
    std::optional<Error> workers = join_receive_workers(*side.workers);
    stop_media_monitor(side.monitor);
    return stop_pipeline(std::move(workers), side.pipeline.get());
  };
  // An exception from the blocking pool becomes an error value, so the caller still gets to its
  // remaining cleanup.
  try {
    co_return co_await runtime.spawn_blocking(std::move(teardown));
  } catch (const std::exception& failure) {
    co_return Error(std::string("watch receive teardown task failed: ") + failure.what());
  }
}

class WatchSession {
 public:
  WatchSession(async::Runtime& runtime, std::string code, std::string server, WatchOutput output)
      : runtime_(runtime), code_(std::move(code)), server_(std::move(server)) {
    // The window is moved into the member before the tracker is copied from its handles. A file
    // run gets no tracker, which turns `advance` into a no-op.
    if (auto* window = std::get_if<PlaybackWindow>(&output)) {
      window_.emplace(std::move(*window));
      tracker_ = std::make_shared<ConnectionStageTracker>(window_->handles().tracker());
    } else {
      out_path_ = std::get<std::string>(output);
    }
  }

  boost::asio::awaitable<Status> run();

 private:
  // Stays true after the user closes the window, until `finish_window`; `window_open` turns false
  // at the closing. The pair tells a closed window from a file run, where both are false.
  bool window_mode() const { return window_.has_value(); }
  bool window_open() const { return window_ && window_->open(); }
  void advance(StageEvent event) const {
    if (tracker_) advance_connection_stage(*tracker_, event);
  }
  // Null in a file run; otherwise valid as long as `window_` is held.
  overlay::OverlayState* overlay() const { return window_ ? window_->handles().overlay_state.get() : nullptr; }

  boost::asio::awaitable<std::optional<Result<SignalClient>>> connect();
  boost::asio::awaitable<std::optional<Status>> start();
  boost::asio::awaitable<Status> play_and_close();
  Status join_room();
  Status build_receive_side();
  boost::asio::awaitable<Status> message_loop();
  std::optional<Status> handle(WatchEvent event);
  std::optional<Status> handle_signal(Signal signal);
  std::optional<Status> handle_failure(const std::string& text) const;
  std::optional<Status> handle_relay_ended();
  void handle_stream_info(const message::StreamInfo& info);
  std::optional<Status> handle_sdp(const message::Sdp& sdp);
  void send_profile_request();
  void drop_roster();
  void finish_window();

  async::Runtime& runtime_;
  std::string code_;
  std::string server_;
  std::optional<PlaybackWindow> window_;
  std::string out_path_;
  std::shared_ptr<ConnectionStageTracker> tracker_;
  std::optional<SignalClient> client_;
  ReceiveSide receive_;
  std::optional<webrtc::IceCandidateLogger> diagnostics_;
  async::UnboundedSender<webrtc::PipelineFailure> failure_sender_;
  // Both receivers are moved into feeds by `message_loop`, which can therefore run once per
  // session.
  std::optional<async::UnboundedReceiver<webrtc::PipelineFailure>> failure_receiver_;
  async::UnboundedSender<webrtc::NegotiationFailure> negotiation_sender_;
  std::optional<async::UnboundedReceiver<webrtc::NegotiationFailure>> negotiation_receiver_;
  // Shared with the tick feed and cleared when the loop takes a tick.
  std::shared_ptr<std::atomic<bool>> tick_pending_ = std::make_shared<std::atomic<bool>>(false);
  // Separates a start that failed from a stream that ended: the same relay error or hang-up is
  // reported differently on each side of it.
  bool stream_info_seen_ = false;
};

// Nothing when the window was closed before the relay answered.
boost::asio::awaitable<std::optional<Result<SignalClient>>> WatchSession::connect() {
  std::string url = server_;
  // A file run has no window that could be closed, so it waits for the connection alone.
  if (!window_mode()) co_return co_await signal::client::connect_signal_client(std::move(url));
  auto connecting = signal::client::connect_signal_client(std::move(url));
  auto closed = wait_until_closed(window_->handles().window_record);
  auto first = co_await async::first_of(std::move(connecting), std::move(closed));
  // The first slot is filled when the connection attempt finished first, whether with a client or
  // an error; an empty one means the window was closed.
  if (first.first) co_return std::move(*first.first);
  co_return std::nullopt;
}

Status WatchSession::join_room() {
  auto session = read_session(SessionForms::ObjectOrArray);
  if (!session) return fail(std::move(session.error()));
  // Any authentication message has to be queued ahead of the join. When none is called for, the
  // join is sent by itself.
  if (auto authenticate = authentication_for(server_, *session, "watch")) {
    if (auto sent = send(*client_, Signal{std::move(*authenticate)}); !sent) return sent;
  }
  message::Join join{code_, window_mode()};
  return send(*client_, Signal{std::move(join)});
}

Status WatchSession::build_receive_side() {
  // A new pipeline carries a floating reference; sinking it gives a full reference for the smart
  // pointer to adopt.
  receive_.pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  receive_.playout_sync = new_playout_sync(receive_.pipeline.get());
  auto webrtcbin = webrtc::make_webrtcbin("viewer");
  if (!webrtcbin) return fail(std::move(webrtcbin.error()));
  receive_.webrtcbin = std::move(*webrtcbin);
  GstElement* element = receive_.webrtcbin.get();
  if (auto configured = configure_rtpbin(element, window_mode()); !configured) return configured;
  if (!gst_bin_add(GST_BIN(receive_.pipeline.get()), element)) {
    return fail("Failed to add element");
  }
  auto bus = webrtc::install_bus_handler(receive_.pipeline.get(), std::string(kRole), tracker_);
  if (!bus) return fail(std::move(bus.error()));
  // The bus handler's channel also serves the connection hook and the pad handler below, so their
  // failures reach the loop as the same event type.
  failure_sender_ = bus->sender;
  failure_receiver_.emplace(std::move(bus->receiver));

  diagnostics_.emplace(std::string(kRole));
  webrtc::ConnectionHooks hooks;
  // Holds its own copy of the sender, as the hook is called later, after this function has
  // returned.
  hooks.on_failed = [failures = failure_sender_](std::string text) {
    failures.send(webrtc::PipelineFailure{"", std::move(text)});
  };
  hooks.path_lost_reason = webrtc::media_path_lost_reason("host");
  webrtc::watch_connection_states(element, std::string(kRole), std::string(kRole), *diagnostics_, std::move(hooks),
                                  tracker_);
  webrtc::on_new_transceiver(element);
  // Needs `client_` to be set, since local candidates leave through its outgoing channel.
  webrtc::connect_ice_candidate_handler(element, client_->outgoing, "", *diagnostics_);

  receive_.progress = new_media_progress_counters(media_diagnostics_enabled());
  VideoReceiveTarget target = window_ ? VideoReceiveTarget{window_->handles()} : VideoReceiveTarget{FileTarget{out_path_, {}}};
  receive_.workers = new_receive_worker_state();
  WatchPadAddedContext context{
      .pipeline = receive_.pipeline.get(),
      .workers = receive_.workers,
      .playout_sync = receive_.playout_sync,
      .video_target = new_video_target_slot(std::move(target)),
      .failures = failure_sender_,
  };
  if (window_) {
    context.window = window_->handles();
    context.overlay_state = window_->handles().overlay_state;
  }
  context.progress = receive_.progress;
  // Connected once the context is filled in, while the pipeline has not yet been set to playing.
  // The id is kept for the teardown to disconnect.
  receive_.pad_added = connect_watch_pad_added(element, std::move(context));
  return {};
}

void WatchSession::send_profile_request() {
  overlay::OverlayState* state = overlay();
  if (state == nullptr) return;
  std::optional<bool> request;
  {
    // The request is taken and cleared under the lock, so it is sent once, and the lock is
    // released before sending.
    std::lock_guard lock(state->mutex);
    request = state->profile_share_request;
    state->profile_share_request.reset();
  }
  // A failed send is ignored here; the relay's end reaches the loop as its own event.
  if (request) (void)send(*client_, Signal{message::ShareViewerProfile{*request}});
}

void WatchSession::drop_roster() {
  overlay::OverlayState* state = overlay();
  if (state == nullptr) return;
  std::lock_guard lock(state->mutex);
  set_overlay_roster(*state, std::nullopt);
}

void WatchSession::finish_window() {
  // From here on `advance` does nothing and `window_mode` is false, so stage changes must be made
  // before this call.
  tracker_.reset();
  window_.reset();
}

boost::asio::awaitable<Status> WatchSession::message_loop() {
  auto executor = co_await boost::asio::this_coro::executor;
  // With one channel for all sources, events are handled one at a time and the handlers need no
  // locking among themselves.
  auto channel = async::make_unbounded<WatchEvent>();
  std::vector<async::JoinHandle<void>> feeds;
  std::optional<WatchEvent> relay_ended{RelayEnded{}};
  // Moves out just the incoming side; `client_` is still used for sending and for the reason of a
  // relay loss.
  feeds.push_back(async::spawn(executor, async::forward_events(std::move(client_->incoming), channel.sender,
                                                               std::move(relay_ended))));
  feeds.push_back(async::spawn(executor, async::forward_events(std::move(*failure_receiver_), channel.sender)));
  feeds.push_back(async::spawn(executor, async::forward_events(std::move(*negotiation_receiver_), channel.sender)));
  // A file run has no window state to poll and sleeps until a real event comes.
  if (window_mode()) {
    WatchEvent tick{LoopTick{}};
    feeds.push_back(async::spawn(executor, async::tick_every(kLoopWake, channel.sender, std::move(tick), tick_pending_)));
  }
  // The callback owns a copy of the sender, so a display loss is queued for the loop instead of
  // being handled where it is noticed.
  x11::DisplayLossWatch display_watch([events = channel.sender](const Error& loss) { events.send(DisplayLost{loss}); });

  Status outcome;
  for (;;) {
    // Runs before each wait, so a request set while the loop sleeps goes out after the next event,
    // at the latest a tick of about 100 ms.
    send_profile_request();
    auto event = co_await channel.receiver.recv();
    if (!event) break;
    if (auto ended = handle(std::move(*event))) {
      outcome = std::move(*ended);
      break;
    }
  }
  // All feeds are told to stop before the first is waited for; joining them means none is still
  // running when the teardown begins.
  for (auto& feed : feeds) feed.abort();
  for (auto& feed : feeds) co_await feed.join();
  co_return outcome;
}

// An empty result keeps the loop going. A status ends it, and that may be a success: a closed
// window returns an empty `Status`.
std::optional<Status> WatchSession::handle(WatchEvent event) {
  if (auto* lost = std::get_if<DisplayLost>(&event)) return Status(fail(std::move(lost->error)));
  if (std::holds_alternative<LoopTick>(event)) {
    tick_pending_->store(false);
    if (!window_open()) return Status{};
    return std::nullopt;
  }
  if (std::holds_alternative<RelayEnded>(event)) return handle_relay_ended();
  if (auto* failure = std::get_if<webrtc::PipelineFailure>(&event)) return handle_failure(failure->text);
  if (auto* failure = std::get_if<webrtc::NegotiationFailure>(&event)) return handle_failure(failure->reason);
  // The five other alternatives have returned by now, so the event must hold a `Signal`.
  return handle_signal(std::move(std::get<Signal>(event)));
}

// The relay tells the end of a stream with a message first, so its letting go is a loss. Before any
// stream info the viewer never got anything: that is a failed start, with the relay's reason.
std::optional<Status> WatchSession::handle_relay_ended() {
  // Closing the window counts as a normal end, even if the relay goes away before the next tick
  // reports it.
  if (window_mode() && !window_open()) return Status{};
  if (window_open()) advance(StageEvent::SignalingFailed);
  if (stream_info_seen_) return Status(fail(signal::client::relay_lost_error(server_, *client_)));
  // The reason may come from the other side, so control characters are replaced before it enters
  // the error text.
  std::string why = signal::client::connection_end(*client_).value_or("the connection ended");
  return Status(fail("the relay closed the connection before any stream info: " +
                     unicode::replace_control_characters(why)));
}

// A failure that arrives after the viewer closed the window does not fail the run.
std::optional<Status> WatchSession::handle_failure(const std::string& text) const {
  // The video sink fails once the display is gone; the loss is the cause to report.
  if (auto lost = x11::display_loss()) return Status(fail(std::move(*lost)));
  // In a file run the first test is false, so the failure is reported.
  if (window_mode() && !window_open()) return Status{};
  return Status(fail(text));
}

std::optional<Status> WatchSession::handle_signal(Signal signal) {
  if (auto* authenticated = std::get_if<message::Authenticated>(&signal)) {
    output::out_line("[watch] signed in as " + unicode::replace_control_characters(authenticated->name));
  } else if (auto* info = std::get_if<message::StreamInfo>(&signal)) {
    handle_stream_info(*info);
  } else if (auto* roster = std::get_if<message::WatchRosterMessage>(&signal)) {
    overlay::OverlayState* state = overlay();
    // A roster that comes before the stream info is dropped, not kept for later.
    if (state != nullptr && stream_info_seen_) {
      std::lock_guard lock(state->mutex);
      set_overlay_roster(*state, std::move(roster->roster));
    }
  } else if (auto* sdp = std::get_if<message::Sdp>(&signal)) {
    return handle_sdp(*sdp);
  } else if (auto* ice = std::get_if<message::Ice>(&signal)) {
    webrtc::add_remote_ice_candidate(receive_.webrtcbin.get(), ice->mline, std::move(ice->candidate), *diagnostics_);
  } else if (auto* error = std::get_if<message::Error>(&signal)) {
    // The same message has two meanings. After stream info it is the regular end of the stream and
    // the run succeeds; before it, the room could not be joined and the run fails with the relay's
    // text.
    if (stream_info_seen_) {
      output::out_line("[watch-status] ended");
      return Status{};
    }
    advance(StageEvent::RoomFailed);
    return Status(fail(unicode::replace_control_characters(error->message)));
  }
  // Message types not named above are ignored, and the loop goes on.
  return std::nullopt;
}

void WatchSession::handle_stream_info(const message::StreamInfo& info) {
  if (info.diagnostic_session) {
    json::Value::Object payload;
    payload.emplace_back("id", json::Value::string(*info.diagnostic_session));
    emit_media_event("diagnostic-session", kRole, json::Value::object(std::move(payload)));
  }
  stream_info_seen_ = true;
  if (overlay::OverlayState* state = overlay()) {
    // The lock ends with this block, before the stage is advanced.
    std::lock_guard lock(state->mutex);
    state->host_name = info.host_name;
  }
  advance(StageEvent::StreamInfo);
  // The check guards the dereference of `host_id` in `watch_host_line`.
  if (info.host_id) output::out_line(unicode::replace_control_characters(watch_host_line(info)));
  if (info.host_name) output::out_line("[watch] " + unicode::replace_control_characters(*info.host_name) + "'s stream");
}

std::optional<Status> WatchSession::handle_sdp(const message::Sdp& sdp) {
  // This side takes offers; a description of another kind is ignored without ending the run.
  if (sdp.kind != "offer") return std::nullopt;
  advance(StageEvent::SdpOfferReceived);
  auto offer = webrtc::parse_session_description("offer", sdp.sdp);
  if (!offer) {
    advance(StageEvent::NegotiationFailed);
    return Status(fail(std::move(offer.error())));
  }
  // Returns to the loop without an outcome; a later negotiation failure comes back through
  // `negotiation_sender_` as an event.
  webrtc::install_viewer_offer(receive_.webrtcbin.get(), std::move(*offer), client_->outgoing, negotiation_sender_,
                               tracker_);
  return std::nullopt;
}

boost::asio::awaitable<Status> WatchSession::run() {
  if (tracker_) {
    start_connection_tracker(*tracker_);
    request_window_reveal(*tracker_);
  }
  // An engaged result ends the run even when it is a success, as with a window closed during
  // connecting.
  if (auto early = co_await start()) co_return std::move(*early);
  co_return co_await play_and_close();
}

// Connects, joins the room and builds the receive side; the session's result when one of them
// ends it early.
boost::asio::awaitable<std::optional<Status>> WatchSession::start() {
  auto connected = co_await connect();
  // Three outcomes are nested here: nothing for a closed window, an error for a failed connection,
  // or the client.
  if (!connected) {
    finish_window();
    co_return Status{};
  }
  if (!*connected) {
    advance(StageEvent::SignalingFailed);
    finish_window();
    co_return Status(fail(std::move(connected->error())));
  }
  client_.emplace(std::move(**connected));
  if (auto joined_room = join_room(); !joined_room) {
    advance(StageEvent::SignalingFailed);
    finish_window();
    co_return joined_room;
  }
  output::out_line("[watch] joining...");

  // This channel must exist before the loop starts, which takes its receiver and may hand its
  // sender to an offer.
  auto negotiation = async::make_unbounded<webrtc::NegotiationFailure>();
  negotiation_sender_ = negotiation.sender;
  negotiation_receiver_.emplace(std::move(negotiation.receiver));
  if (auto built = build_receive_side(); !built) {
    advance(StageEvent::PlaybackFailed);
    // GStreamer expects elements to be back in the NULL state before their last reference goes,
    // also in a half-built pipeline.
    if (receive_.pipeline) gst_element_set_state(receive_.pipeline.get(), GST_STATE_NULL);
    finish_window();
    co_return built;
  }
  co_return std::nullopt;
}

// Plays until the relay, the window or a failure ends the session, then tears it down.
boost::asio::awaitable<Status> WatchSession::play_and_close() {
  Status session_result;
  // An asynchronous state change counts as playing; just an outright refusal takes the failure
  // path.
  bool playing = gst_element_set_state(receive_.pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  if (playing) {
    WindowResponsiveCheck window_check;
    if (window_) {
      // Captures the shared record, not the session, so the monitor's check does not depend on the
      // lifetime of `window_`.
      window_check = [record = window_->handles().window_record] { return window_responsive(*record); };
    }
    receive_.monitor =
        start_media_monitor(receive_.webrtcbin.get(), std::string(kRole), receive_.progress, std::move(window_check));
    session_result = co_await message_loop();
    drop_roster();
  } else {
    advance(StageEvent::PlaybackFailed);
    session_result = fail(std::string(kStateChangeError));
  }
  if (!session_result) advance(StageEvent::SignalingFailed);

  // Runs after failed sessions too. Its error is held back until the rest is released, then joined
  // with the session's, so neither hides the other.
  std::optional<Error> teardown_error = co_await disconnect_watch_signals(runtime_, receive_);
  if (playing) {
    co_await signal::client::close_signal_client(std::move(*client_));
  }
  client_.reset();
  std::optional<Error> session_error;
  if (!session_result) session_error = session_result.error();
  // Drops the pipeline's references before the window goes, since the video sink draws into that
  // window.
  receive_ = ReceiveSide{};
  finish_window();
  if (auto combined = join_errors(std::move(session_error), std::move(teardown_error))) co_return fail(std::move(*combined));
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<Status> run_watch_command(async::Runtime& runtime, std::string code, std::string server,
                                                 WatchOutput output) {
  // The session lives in this coroutine's frame, so awaiting `run` here, instead of returning its
  // awaitable, keeps it alive to the end.
  WatchSession session(runtime, std::move(code), std::move(server), std::move(output));
  co_return co_await session.run();
}

Status run_watch_subcommand(const Watch& watch) {
  // Must come before the warm-up, whose thread starts loading GStreamer plugins at once.
  if (auto ready = init_gstreamer(); !ready) return ready;
  JoinWarmUp warm_up;
  std::optional<PlaybackWindow> window;
  if (!watch.out) {
    auto opened = open_viewer_window(watch.profile, watch.cascade);
    if (!opened) return fail(std::move(opened.error()));
    window.emplace(std::move(*opened));
  }
  return run_async_command([&](async::Runtime& runtime) -> boost::asio::awaitable<Status> {
    // `watch.out` is read just when there is no window, which is the case where it was given.
    WatchOutput output = window ? WatchOutput{std::move(*window)} : WatchOutput{*watch.out};
    // Destroys the moved-from shell, leaving the session as the window's one owner.
    window.reset();
    return run_watch_command(runtime, watch.code, watch.server, std::move(output));
  });
}

}  // namespace tandor::engine::viewer
