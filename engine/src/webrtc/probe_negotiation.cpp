/*
 * Makes webrtcbin create an offer and install it as its own local description, in two promise
 * callbacks that report one outcome to a shared slot. start_probe_offer emits "create-offer" with
 * a promise whose reply runs on_probe_offer_created; that takes the description out and emits
 * "set-local-description" with a second promise, whose reply runs on_probe_offer_installed. A
 * failure at either step is reported at once and ends the chain, so success can come only from the
 * second callback. The end of gathering travels separately, through a property handler with its
 * own slot.
 */
#include "engine/src/webrtc/probe_negotiation.hpp"

#include <gst/webrtc/webrtc.h>

#include <fmt/format.h>

#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/weak_element.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine::webrtc {
namespace {

struct ProbeOfferCreated {
  explicit ProbeOfferCreated(GstElement* element, std::shared_ptr<ProbeOfferSlot> result)
      : webrtcbin(element), slot(std::move(result)) {}
  // The promise carrying this context is handed to the element itself, so a strong reference here
  // could keep the element alive while the reply is outstanding.
  WeakElement webrtcbin;
  std::shared_ptr<ProbeOfferSlot> slot;
};

struct ProbeOfferInstalled {
  std::shared_ptr<ProbeOfferSlot> slot;
};

// The GError of a reply's "error" field, if it holds one.
const GError* reply_error(const GstStructure* reply) {
  // The type is checked first because g_value_get_boxed needs a boxed value. The error stays the
  // reply's property and must not be freed or kept beyond it.
  if (!gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) return nullptr;
  return static_cast<const GError*>(g_value_get_boxed(gst_structure_get_value(reply, "error")));
}

// A std::string must not be built from a null pointer, so an error without a message gives empty
// text.
std::string error_message(const GError* error) { return error->message != nullptr ? error->message : ""; }

std::string promise_kind(GstPromiseResult result) {
  switch (result) {
    case GST_PROMISE_RESULT_INTERRUPTED:
      return "Interrupted";
    case GST_PROMISE_RESULT_EXPIRED:
      return "Expired";
    default:
      break;
  }
  // Callers have already ruled out REPLIED, which leaves PENDING among the known values:
  // "Other(0)".
  return fmt::format("Other({})", static_cast<int>(result));
}

// The offer the reply carries, or why there is none.
Result<GstWebRTCSessionDescription*> probe_offer(GstPromise* promise) {
  // In a promise's change callback the result is already settled, so this reads it without
  // blocking.
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) return fail(fmt::format("offer promise failed: {}", promise_kind(result)));
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply == nullptr) return fail("offer promise returned no payload");
  // Checked before the offer field, so that webrtcbin's own reason is reported and not just the
  // offer's absence.
  if (const GError* error = reply_error(reply)) return fail(fmt::format("offer promise error: {}", error_message(error)));
  if (!gst_structure_has_field(reply, "offer")) return fail("offer promise did not include an offer");
  GstWebRTCSessionDescription* offer = nullptr;
  // gst_structure_get copies the boxed description, so the caller owns what is returned.
  if (!gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr) || offer == nullptr) {
    return fail("offer promise returned an invalid offer");
  }
  return offer;
}

using GatheringContext = std::shared_ptr<GatheringSlot>;

void on_probe_offer_installed(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<ProbeOfferInstalled*>(data);
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) {
    context.slot->report(fail(fmt::format("set-local promise failed: {}", promise_kind(result))));
    return;
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  // Unlike "create-offer", this step has no payload to hand on: a reply without a structure counts
  // as success.
  if (const GError* error = reply != nullptr ? reply_error(reply) : nullptr) {
    context.slot->report(fail(fmt::format("set-local promise error: {}", error_message(error))));
    return;
  }
  context.slot->report(Status{});
}

void on_probe_offer_created(GstPromise* promise, gpointer data) {
  auto& context = *static_cast<ProbeOfferCreated*>(data);
  auto offer = probe_offer(promise);
  if (!offer) {
    context.slot->report(fail(offer.error()));
    return;
  }
  // Owned before the element is looked up, so the early return below frees the description too.
  SessionDescriptionPtr owned(*offer);
  GstPtr<GstElement> webrtcbin = context.webrtcbin.get();
  if (!webrtcbin) {
    context.slot->report(fail("webrtcbin dropped before set-local-description"));
    return;
  }
  // Success is reported by the next step, once the description is in place.
  GstPromise* next = promise_with_context(on_probe_offer_installed,
                                          std::make_unique<ProbeOfferInstalled>(ProbeOfferInstalled{context.slot}));
  g_signal_emit_by_name(webrtcbin.get(), "set-local-description", owned.get(), next);
  gst_promise_unref(next);
}

void on_probe_gathering_state(GstElement* webrtcbin, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  // A notify signal names the property but carries no value, so the state is read back here.
  // Another notice of completion does no harm, as the slot drops later reports.
  g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  (*static_cast<GatheringContext*>(data))->report(std::monostate{});
}

}  // namespace

GstPromise* new_probe_offer_promise(GstElement* webrtcbin, std::shared_ptr<ProbeOfferSlot> slot) {
  return promise_with_context(on_probe_offer_created, std::make_unique<ProbeOfferCreated>(webrtcbin, std::move(slot)));
}

void start_probe_offer(GstElement* webrtcbin, std::shared_ptr<ProbeOfferSlot> slot) {
  GstPromise* promise = new_probe_offer_promise(webrtcbin, std::move(slot));
  // The null argument means no offer options. The promise reference held here is dropped after the
  // emit; webrtcbin keeps its own while it works.
  g_signal_emit_by_name(webrtcbin, "create-offer", nullptr, promise);
  gst_promise_unref(promise);
}

gulong connect_probe_gathering_state(GstElement* webrtcbin, std::shared_ptr<GatheringSlot> slot) {
  // The handler casts its data back to GatheringContext, unchecked by the compiler, so the type
  // built here and that cast must change together.
  return connect_with_context(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(on_probe_gathering_state),
                              std::make_unique<GatheringContext>(std::move(slot)));
}

}  // namespace tandor::engine::webrtc
