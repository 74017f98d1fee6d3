/*
 * Runs one hosting share from the parsed options to the final teardown. The capture source and
 * settings are checked first, then the relay is connected and asked to host, and only then is the
 * GStreamer pipeline built and handed to the session loop. The steps share one HostSessionContext
 * owned by the command's coroutine: the build fills it, the session works on it, and the shutdown
 * empties its viewer table. Teardown goes in a fixed order: viewers, teardown worker, pipeline,
 * relay client.
 */
#include "engine/src/host/host_command.hpp"

#include <mutex>

#include <fmt/format.h>

#include "common/output.hpp"
#include "engine/src/auth/relay_authentication.hpp"
#include "common/session/session_file.hpp"
#include "engine/src/capture/audio_capture.hpp"
#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/capture/capture_settings.hpp"
#include "engine/src/capture/capture_target.hpp"
#include "engine/src/commands/async_runner.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/host/host_session.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/webrtc/warm_up.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/windows.hpp"

namespace tandor::engine::host {
namespace {

namespace message = signal::message;
using message::Signal;

// X connections are not shared between threads: the session task and webrtcbin's threads
// both ask for redraws, one at a time.
WindowRedraw window_redraw(std::int64_t window) {
  // Window 0 means that no single window is captured. That case and a failed connection both
  // return an empty function, which the session tests before calling.
  if (window == 0) return {};
  auto connection = x11::Connection::open();
  if (!connection) return {};
  struct Redraw {
    Redraw(x11::Connection c, x11::WindowId w) : connection(std::move(c)), window(w) {}
    std::mutex mutex;
    x11::Connection connection;
    x11::WindowId window;
  };
  // std::function needs a copyable callable, and a mutex can be neither copied nor moved, so the
  // state sits behind a shared_ptr. Copies of the function then use the same connection and lock,
  // and the connection lives until the last copy is gone.
  auto redraw = std::make_shared<Redraw>(std::move(*connection), static_cast<x11::WindowId>(window));
  return [redraw] {
    std::lock_guard lock(redraw->mutex);
    (void)x11::request_redraw(redraw->connection, redraw->window);
  };
}

Status send_signal(const signal::client::SignalClient& client, Signal signal) {
  if (!client.outgoing.send(std::move(signal))) return fail("channel closed");
  return {};
}

// Start-up steps 5 to 14: the pipeline up to READY. Nothing here talks to the network.
Status build_host_pipeline(HostSessionContext& context) {
  // gst_pipeline_new returns a floating reference; sinking it first gives adopt a real one to own.
  context.pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto capture = capture::build_capture_bin(context.settings);
  if (!capture) return fail(std::move(capture.error()));
  context.capture_bin = std::move(capture->bin);
  context.encoder = std::move(capture->encoder);
  context.active_gop = active_gop_for(context.settings.fps);
  capture::set_gop_size(context.encoder.get(), static_cast<std::int32_t>(context.active_gop));
  context.key_unit_waiver = std::make_shared<KeyUnitWaiver>(context.encoder.get());

  GstElement* tee = gst_element_factory_make("tee", nullptr);
  if (tee == nullptr) return fail("tee missing");
  context.video_tee = adopt(GST_ELEMENT(gst_object_ref_sink(tee)));
  // While no viewer branch is linked the tee has no linked source pad, and without this setting
  // its push would return not-linked and stop the capture with an error.
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  if (!gst_bin_add(GST_BIN(context.pipeline.get()), context.capture_bin.get()) ||
      !gst_bin_add(GST_BIN(context.pipeline.get()), tee)) {
    return fail("Failed to add element");
  }
  // Holds the encoder to the profile and level every viewer's offer announces.
  CapsPtr encoded = encoded_video_caps(context.settings.codec);
  if (!gst_element_link_filtered(context.capture_bin.get(), tee, encoded.get())) return fail("Failed to link elements");

  // The counters are filled in before the probe gets them: frame times count from capture_start,
  // and a last_frame_ms of 0 stands for no frame yet. The probe sits on the tee's sink, ahead of
  // the split, so a frame counts once however many viewers watch.
  context.capture_rate.capture_start = std::chrono::steady_clock::now();
  context.capture_rate.last_frame_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  context.capture_rate.captured_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto tee_sink = get_static_pad(tee, "sink");
  if (!tee_sink) return fail("video tee has no sink pad");
  webrtc::install_capture_progress_probe(tee_sink.get(), context.capture_rate);

  if (context.settings.audio_target) {
    auto audio = capture::build_audio_capture_chain(context.pipeline.get(), *context.settings.audio_target);
    if (audio) {
      context.audio_tee = std::move(*audio);
      output::out_line(capture::audio_capture_line(*context.settings.audio_target));
      auto notice = capture::audio_scope_notice(*context.settings.audio_target, capture::ui_pid_from_environment());
      if (notice) output::out_line(*notice);
    } else {
      output::err_line("[host] audio disabled: " + audio.error().message());
    }
  }

  auto bus = webrtc::install_bus_handler(context.pipeline.get(), "host", nullptr);
  if (!bus) return fail(std::move(bus.error()));
  context.bus_errors.emplace(std::move(bus->receiver));
  auto failures = async::make_unbounded<webrtc::NegotiationFailure>();
  context.failure_sender = failures.sender;
  context.failure_receiver.emplace(std::move(failures.receiver));
  // From here on a failed build leaves a worker thread behind, which is why run_host_command tests
  // joinable before it lets the context go.
  auto worker = spawn_viewer_teardown_worker(context.pipeline.get());
  if (!worker) return fail(std::move(worker.error()));
  context.teardown_worker = std::move(*worker);
  if (gst_element_set_state(context.pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    // GStreamer wants elements back in NULL before their last reference is dropped, also after a
    // failed state change.
    gst_element_set_state(context.pipeline.get(), GST_STATE_NULL);
    return fail(std::string(kStateChangeError));
  }
  context.gop_window_start = std::chrono::steady_clock::now();
  context.redraw_window = window_redraw(context.settings.window);
  return {};
}

boost::asio::awaitable<std::optional<Error>> shut_down(HostSessionContext& context) {
  std::optional<Error> viewer_error;
  // Each viewer is taken out of the table before the wait, so the loop ends even when a teardown
  // fails. The remaining viewers are still torn down, and only the first error is kept.
  while (!context.viewer_table.empty()) {
    auto first = context.viewer_table.begin();
    HostViewer viewer = std::move(first->second);
    context.viewer_table.erase(first);
    auto removed = co_await await_viewer_teardown(*context.runtime, std::move(viewer), context.teardown_worker);
    if (!removed && !viewer_error) viewer_error = removed.error();
  }
  context.role_table.clear();
  std::optional<Error> worker_error;
  // The worker is joined after the last viewer, since the viewer teardowns go through it, and
  // before the pipeline it was started with is stopped.
  auto joined_worker = co_await join_teardown_worker(*context.runtime, context.teardown_worker);
  if (!joined_worker) worker_error = joined_worker.error();
  co_return stop_pipeline(join_errors(viewer_error, worker_error), context.pipeline.get());
}

}  // namespace

boost::asio::awaitable<Status> run_host_command(async::Runtime& runtime, std::vector<std::string> visible_to,
                                                CaptureSettings settings, std::string server) {
  if (auto present = capture::check_capture_elements(settings); !present) co_return present;
  auto client = co_await signal::client::connect_signal_client(server);
  if (!client) co_return fail(std::move(client.error()));
  auto session = read_session(SessionForms::ObjectOrArray);
  if (!session) co_return fail(std::move(session.error()));
  // Authentication, where there is any, is queued ahead of the host request, so the order of these
  // two sends matters.
  if (auto authenticate = authentication_for(server, *session, "host")) {
    if (auto sent = send_signal(*client, Signal{std::move(*authenticate)}); !sent) co_return sent;
  }
  message::Host host{std::move(visible_to)};
  if (auto sent = send_signal(*client, Signal{std::move(host)}); !sent) co_return sent;

  HostSessionContext context;
  context.runtime = &runtime;
  context.settings = settings;
  context.relay_client = std::move(*client);
  context.server = server;
  if (auto built = build_host_pipeline(context); !built) {
    // The build can fail at any step, so each piece is undone only if it was made: a missing tee,
    // for example, fails with a pipeline but no worker thread.
    if (context.teardown_worker.thread.joinable()) co_await join_teardown_worker(runtime, context.teardown_worker);
    if (context.pipeline) gst_element_set_state(context.pipeline.get(), GST_STATE_NULL);
    co_await signal::client::close_signal_client(std::move(context.relay_client));
    co_return built;
  }

  Status session_result = co_await run_host_session(context);
  // Runs whether the session ended well or not, and its error is joined to the session's so that
  // neither hides the other.
  std::optional<Error> shutdown_error = co_await shut_down(context);
  co_await signal::client::close_signal_client(std::move(context.relay_client));
  std::optional<Error> session_error;
  if (!session_result) session_error = session_result.error();
  if (auto combined = join_errors(session_error, shutdown_error)) co_return fail(std::move(*combined));
  co_return Status{};
}

Status run_host_subcommand(const Host& host) {
  if (auto ready = init_gstreamer(); !ready) return ready;
  // Made while the share starts, so the first viewer's negotiation does not wait for it.
  webrtc::WarmUp warm_up("share-warm-up", webrtc::peer_warm_up_steps());
  // A window that is not there is the user's mistake to hear about, before anything is
  // announced or the relay is asked for a code.
  if (auto present = capture::check_capture_source(host.hwnd); !present) return present;
  auto settings = capture::choose_capture_settings(host.quality, host.hwnd);
  if (!settings) return fail(std::move(settings.error()));
  output::out_line(fmt::format("Hosting hwnd {} as {} at {} kbps / {} fps", host.hwnd, codec_name(settings->codec),
                               settings->bitrate, settings->fps));
  return run_async_command([&](async::Runtime& runtime) {
    return run_host_command(runtime, host.visible_to, *settings, host.server);
  });
}

}  // namespace tandor::engine::host
