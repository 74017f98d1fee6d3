#include "engine/src/webrtc/negotiation.hpp"

#include "engine/src/gst/weak_element.hpp"

#include <gst/sdp/sdp.h>

#include <fmt/format.h>

#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/gst/gobject_context.hpp"

namespace tandor::engine::webrtc {

namespace {

using signal::message::Sdp;
using signal::message::Signal;

void emit_with_promise(GstElement* webrtcbin, const char* action, GstWebRTCSessionDescription* description,
                       GstPromise* promise) {
  g_signal_emit_by_name(webrtcbin, action, description, promise);
  gst_promise_unref(promise);
}

void emit_create(GstElement* webrtcbin, const char* action, GstPromise* promise) {
  g_signal_emit_by_name(webrtcbin, action, nullptr, promise);
  gst_promise_unref(promise);
}

// --- host ---

struct HostOfferCreated {
  std::string peer;
  FailureSender failures;
  SignalSender outgoing;
  GstPtr<GstElement> webrtcbin;
  OfferInstalled offer_installed;
};

struct HostOfferInstalled {
  std::string peer;
  std::string sdp;
  SignalSender outgoing;
  FailureSender failures;
  OfferInstalled offer_installed;
  SessionDescriptionPtr offer;
};

struct HostAnswerInstalled {
  std::string peer;
  FailureSender failures;
  std::function<void()> redraw_window;
};

void on_host_offer_installed(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<HostOfferInstalled*>(data);
  auto installed = promise_reply_result(promise, "installing local offer");
  if (!installed) {
    context.failures.send(NegotiationFailure{context.peer, installed.error().message()});
    return;
  }
  if (context.offer_installed && context.offer && context.offer->sdp != nullptr) {
    context.offer_installed(*context.offer->sdp);
  }
  // A closed relay channel means the session is ending; the offer has nowhere to go.
  Signal offer = Sdp{context.peer, "offer", std::move(context.sdp)};
  context.outgoing.send(std::move(offer));
}

void on_host_offer_created(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<HostOfferCreated*>(data);
  auto offer = take_created_description(promise, "offer");
  if (!offer) {
    context.failures.send(NegotiationFailure{context.peer, offer.error().message()});
    return;
  }
  SessionDescriptionPtr installed(gst_webrtc_session_description_copy(offer->description.get()));
  auto next = std::make_unique<HostOfferInstalled>(
      HostOfferInstalled{context.peer, std::move(offer->sdp), context.outgoing, context.failures,
                         std::move(context.offer_installed), std::move(installed)});
  emit_with_promise(context.webrtcbin.get(), "set-local-description", offer->description.get(),
                    promise_with_context(on_host_offer_installed, std::move(next)));
}

void on_host_answer_installed(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<HostAnswerInstalled*>(data);
  auto installed = promise_reply_result(promise, "installing remote answer");
  if (!installed) {
    context.failures.send(NegotiationFailure{context.peer, "could not install answer: " + installed.error().message()});
    return;
  }
  if (context.redraw_window) context.redraw_window();
  output::out_line(fmt::format("[host] streaming to {}", unicode::replace_control_characters(context.peer)));
}

// --- viewer ---

struct ViewerChain {
  GstPtr<GstElement> webrtcbin;
  SignalSender outgoing;
  FailureSender failures;
  std::shared_ptr<StageEventSink> tracker;
};

struct ViewerAnswerInstalled {
  std::string sdp;
  FailureSender failures;
  SignalSender outgoing;
  std::shared_ptr<StageEventSink> tracker;
};

void viewer_failed(const FailureSender& failures, const std::shared_ptr<StageEventSink>& tracker, StageEvent event,
                   std::string reason) {
  advance_stage(tracker, event);
  failures.send(NegotiationFailure{"", std::move(reason)});
}

void on_viewer_answer_installed(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<ViewerAnswerInstalled*>(data);
  auto installed = promise_reply_result(promise, "installing local answer");
  if (!installed) {
    viewer_failed(context.failures, context.tracker, StageEvent::NegotiationFailed, installed.error().message());
    return;
  }
  advance_stage(context.tracker, StageEvent::SdpAnswerInstalled);
  // The relay routes a viewer's message to its host, so the peer stays empty.
  Signal answer = Sdp{"", "answer", std::move(context.sdp)};
  if (!context.outgoing.send(std::move(answer))) {
    viewer_failed(context.failures, context.tracker, StageEvent::SignalingFailed, "could not send viewer answer");
  }
}

void on_viewer_answer_created(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<ViewerChain*>(data);
  auto answer = take_created_description(promise, "answer");
  if (!answer) {
    viewer_failed(context.failures, context.tracker, StageEvent::NegotiationFailed, answer.error().message());
    return;
  }
  auto next = std::make_unique<ViewerAnswerInstalled>(
      ViewerAnswerInstalled{std::move(answer->sdp), context.failures, context.outgoing, context.tracker});
  emit_with_promise(context.webrtcbin.get(), "set-local-description", answer->description.get(),
                    promise_with_context(on_viewer_answer_installed, std::move(next)));
}

void on_viewer_offer_installed(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<ViewerChain*>(data);
  auto installed = promise_reply_result(promise, "installing remote offer");
  if (!installed) {
    viewer_failed(context.failures, context.tracker, StageEvent::NegotiationFailed,
                  "could not install host offer: " + installed.error().message());
    return;
  }
  advance_stage(context.tracker, StageEvent::SdpOfferInstalled);
  GstElement* webrtcbin = context.webrtcbin.get();
  auto next = std::make_unique<ViewerChain>(std::move(context));
  emit_create(webrtcbin, "create-answer", promise_with_context(on_viewer_answer_created, std::move(next)));
}

// --- loopback ---

struct LoopbackPeers {
  LoopbackPeers(GstElement* sender_element, GstElement* receiver_element)
      : sender(sender_element), receiver(receiver_element) {}
  WeakElement sender;
  WeakElement receiver;
};

std::unique_ptr<LoopbackPeers> fresh_peers(GstElement* sender, GstElement* receiver) {
  return std::make_unique<LoopbackPeers>(sender, receiver);
}

void on_loopback_answer_created(GstPromise* promise, gpointer data) {
  auto& peers = *static_cast<LoopbackPeers*>(data);
  auto sender = peers.sender.get();
  auto receiver = peers.receiver.get();
  if (!sender || !receiver) return;
  auto answer = take_created_description(promise, "answer");
  if (!answer) {
    output::err_line("[webrtc] answer failed");
    return;
  }
  g_signal_emit_by_name(receiver.get(), "set-local-description", answer->description.get(), nullptr);
  g_signal_emit_by_name(sender.get(), "set-remote-description", answer->description.get(), nullptr);
  output::out_line("[webrtc] negotiation complete");
}

void on_loopback_offer_created(GstPromise* promise, gpointer data) {
  auto& peers = *static_cast<LoopbackPeers*>(data);
  auto sender = peers.sender.get();
  auto receiver = peers.receiver.get();
  if (!sender || !receiver) return;
  auto offer = take_created_description(promise, "offer");
  if (!offer) {
    output::err_line("[webrtc] offer failed");
    return;
  }
  g_signal_emit_by_name(sender.get(), "set-local-description", offer->description.get(), nullptr);
  g_signal_emit_by_name(receiver.get(), "set-remote-description", offer->description.get(), nullptr);
  emit_create(receiver.get(), "create-answer",
              promise_with_context(on_loopback_answer_created, fresh_peers(sender.get(), receiver.get())));
}

void create_offer(GstElement*, gpointer data) {
  auto& peers = *static_cast<LoopbackPeers*>(data);
  auto sender = peers.sender.get();
  auto receiver = peers.receiver.get();
  if (!sender || !receiver) return;
  emit_create(sender.get(), "create-offer",
              promise_with_context(on_loopback_offer_created, fresh_peers(sender.get(), receiver.get())));
}

void add_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (candidate == nullptr) return;
  auto other = static_cast<WeakElement*>(data)->get();
  if (other) g_signal_emit_by_name(other.get(), "add-ice-candidate", mline, candidate);
}

}  // namespace

Result<CreatedDescription> take_created_description(GstPromise* promise, std::string_view field) {
  std::string what = fmt::format("creating {}", field);
  auto reply = promise_reply_result(promise, what);
  if (!reply) return fail(std::move(reply.error()));
  std::string name(field);
  if (*reply == nullptr || !gst_structure_has_field(*reply, name.c_str())) {
    return fail(fmt::format("{} returned no description", what));
  }
  const GValue* value = gst_structure_get_value(*reply, name.c_str());
  const auto* description = G_VALUE_HOLDS(value, GST_TYPE_WEBRTC_SESSION_DESCRIPTION)
                                ? static_cast<const GstWebRTCSessionDescription*>(g_value_get_boxed(value))
                                : nullptr;
  if (description == nullptr) return fail(fmt::format("{} returned an invalid description", what));
  // Sending on an empty SDP would only fail later, at the peer, without a reason.
  gchar* text = description->sdp != nullptr ? gst_sdp_message_as_text(description->sdp) : nullptr;
  if (text == nullptr) return fail(fmt::format("{} returned an unreadable description", what));
  CreatedDescription created{SessionDescriptionPtr(gst_webrtc_session_description_copy(description)), text};
  g_free(text);
  return created;
}

void start_host_offer(GstElement* webrtcbin, std::string peer, FailureSender failures, SignalSender outgoing,
                      OfferInstalled offer_installed) {
  auto context = std::make_unique<HostOfferCreated>(HostOfferCreated{
      std::move(peer), std::move(failures), std::move(outgoing), share(webrtcbin), std::move(offer_installed)});
  emit_create(webrtcbin, "create-offer", promise_with_context(on_host_offer_created, std::move(context)));
}

void install_host_answer(GstElement* webrtcbin, SessionDescriptionPtr answer, std::string peer,
                         FailureSender failures, std::function<void()> redraw_window) {
  auto context = std::make_unique<HostAnswerInstalled>(
      HostAnswerInstalled{std::move(peer), std::move(failures), std::move(redraw_window)});
  emit_with_promise(webrtcbin, "set-remote-description", answer.get(),
                    promise_with_context(on_host_answer_installed, std::move(context)));
}

void install_viewer_offer(GstElement* webrtcbin, SessionDescriptionPtr offer, SignalSender outgoing,
                          FailureSender failures, std::shared_ptr<StageEventSink> tracker) {
  auto context = std::make_unique<ViewerChain>(
      ViewerChain{share(webrtcbin), std::move(outgoing), std::move(failures), std::move(tracker)});
  emit_with_promise(webrtcbin, "set-remote-description", offer.get(),
                    promise_with_context(on_viewer_offer_installed, std::move(context)));
}

void connect_loopback_signals(GstElement* sender, GstElement* receiver) {
  connect_with_context(sender, "on-negotiation-needed", G_CALLBACK(create_offer), fresh_peers(sender, receiver));
  connect_with_context(sender, "on-ice-candidate", G_CALLBACK(add_ice_candidate), std::make_unique<WeakElement>(receiver));
  connect_with_context(receiver, "on-ice-candidate", G_CALLBACK(add_ice_candidate), std::make_unique<WeakElement>(sender));
}

}  // namespace tandor::engine::webrtc
