/*
 * Lets a webrtcbin make an offer without a peer and tallies the ICE candidates it reports.
 * GStreamer's threads add to a mutex-guarded tally while the coroutine waits first for the offer
 * and then for gathering, both against one deadline. A run has to be set up before it is played,
 * and stopped before its final counts are read. The outcome and the counts together then decide
 * the status of the check.
 */
#include "engine/src/network_diagnostics/ice_probe.hpp"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <fmt/format.h>
#include <limits>
#include <memory>
#include <mutex>

#include "common/async/select.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/ice_candidate.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "engine/src/webrtc/probe_negotiation.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using troubleshoot::CheckStatus;
using troubleshoot::TroubleshootCheck;
using Clock = std::chrono::steady_clock;

void add_one(uint32_t& counter) {
  if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}

uint32_t saturating_sum(std::initializer_list<uint32_t> values) {
  // Added up in 64 bits, so the sum cannot wrap before it is capped: 4294967295 + 1 gives
  // 4294967295, not 0.
  uint64_t sum = 0;
  for (uint32_t value : values) sum += value;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

// Written by signal handlers and read by the probe's coroutine, so `counts` is touched only with
// `mutex` held.
struct SharedCounts {
  std::mutex mutex;
  IceCandidateCounts counts;
};

using CountsContext = std::shared_ptr<SharedCounts>;

// `data` points to a heap-held shared_ptr, hence the two dereferences: the first reaches the
// pointer, the second the counts. The null test comes before the conversion because a string_view
// must not be built from a null pointer.
void on_probe_ice_candidate(GstElement*, guint, gchar* candidate, gpointer data) {
  auto& shared = **static_cast<CountsContext*>(data);
  std::optional<std::string_view> text;
  if (candidate != nullptr) text = candidate;
  std::lock_guard lock(shared.mutex);
  count_candidate(shared.counts, text);
}

std::string_view outcome_name(IceProbeOutcome outcome) {
  switch (outcome) {
    case IceProbeOutcome::Complete:
      return "Complete";
    case IceProbeOutcome::TimedOut:
      return "TimedOut";
    case IceProbeOutcome::Failed:
      break;
  }
  return "Failed";
}

// Whole milliseconds, cut off at zero, so a deadline already passed gives a wait of 0 and not a
// negative one.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

// The objects of one run; the destructor is the probe's clean-up, in its order.
class ProbeRun {
 public:
  // The sending half goes into the slot shared with the gathering-state handler; the receiving
  // half stays here for offer_and_gather to wait on.
  ProbeRun() {
    auto [sender, receiver] = async::make_oneshot<std::monostate>();
    gathering_slot_ = std::make_shared<webrtc::GatheringSlot>(std::move(sender));
    gathered_ = std::move(receiver);
  }
  ~ProbeRun() { stop(); }
  // A copy would hold the same handler ids, and its destructor would disconnect them a second
  // time.
  ProbeRun(const ProbeRun&) = delete;
  ProbeRun& operator=(const ProbeRun&) = delete;

  bool set_up() {
    // A new pipeline comes with a floating reference; sinking it gives the smart pointer a full
    // reference to own.
    pipeline_ = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    auto made = webrtc::make_webrtcbin("ice-probe");
    if (!pipeline_ || !made) return false;
    webrtcbin_ = std::move(*made);
    if (!gst_bin_add(GST_BIN(pipeline_.get()), GST_ELEMENT(gst_object_ref(webrtcbin_.get())))) return false;
    // ICE gathers for the media sections of an offer, so without a transceiver there would be
    // nothing to gather for.
    GstCaps* caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    // The signal hands its caller a reference to the new transceiver. The probe has no use for it,
    // so it is released here.
    if (transceiver != nullptr) gst_object_unref(transceiver);
    // Both handlers are connected before play(), so no candidate or state change can slip by
    // unheard. The context holds its own share of the counts.
    handlers_.push_back(connect_with_context(webrtcbin_.get(), "on-ice-candidate", G_CALLBACK(on_probe_ice_candidate),
                                             std::make_unique<CountsContext>(counts_)));
    handlers_.push_back(webrtc::connect_probe_gathering_state(webrtcbin_.get(), gathering_slot_));
    return true;
  }

  bool play() { return gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

  GstElement* webrtcbin() const { return webrtcbin_.get(); }
  async::OneshotReceiver<std::monostate>& gathered() { return gathered_; }

  IceCandidateCounts counts() {
    std::lock_guard lock(counts_->mutex);
    return counts_->counts;
  }

  // Runs twice in a normal probe, once by call and once from the destructor. Clearing the list
  // keeps an id from being disconnected again, and the null tests cover a set_up that gave up
  // early.
  void stop() {
    if (webrtcbin_) {
      for (gulong handler : handlers_) g_signal_handler_disconnect(webrtcbin_.get(), handler);
    }
    handlers_.clear();
    // GStreamer elements must be back in the NULL state before their last reference goes.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

 private:
  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> webrtcbin_;
  std::vector<gulong> handlers_;
  CountsContext counts_ = std::make_shared<SharedCounts>();
  std::shared_ptr<webrtc::GatheringSlot> gathering_slot_;
  async::OneshotReceiver<std::monostate> gathered_;
};

boost::asio::awaitable<IceProbeOutcome> offer_and_gather(ProbeRun& run, std::chrono::milliseconds limit) {
  // One deadline covers both waits: if the offer takes 2 s of a 5 s limit, gathering gets the
  // remaining 3 s.
  const auto deadline = Clock::now() + limit;
  auto [offer_sender, offer_receiver] = async::make_oneshot<Status>();
  webrtc::start_probe_offer(run.webrtcbin(), std::make_shared<webrtc::ProbeOfferSlot>(std::move(offer_sender)));
  // `offered` has layers: nothing outside when time ran out, nothing inside when the sender went
  // away unsent, and then the Status itself.
  auto offered = co_await async::with_timeout(offer_receiver.wait(), left_until(deadline));
  if (!offered) co_return IceProbeOutcome::TimedOut;
  // Nothing sent: the chain ended without a word ("offer callback channel closed").
  if (!*offered || !**offered) co_return IceProbeOutcome::Failed;
  auto gathered = co_await async::with_timeout(run.gathered().wait(), left_until(deadline));
  if (!gathered) co_return IceProbeOutcome::TimedOut;
  co_return *gathered ? IceProbeOutcome::Complete : IceProbeOutcome::Failed;
}

}  // namespace

// Adds up the types only, so a candidate of unknown type is missing here although its transport
// and family were counted.
uint32_t IceCandidateCounts::total() const { return saturating_sum({host, srflx, prflx, relay}); }

void count_candidate(IceCandidateCounts& counts, std::optional<std::string_view> candidate) {
  if (!candidate) return;
  ParsedCandidate parsed = parse_ice_candidate(*candidate);
  const auto* found = std::get_if<CandidateClass>(&parsed);
  if (found == nullptr) return;
  if (found->transport == CandidateTransport::Udp) add_one(counts.udp);
  if (found->transport == CandidateTransport::Tcp) add_one(counts.tcp);
  if (found->family == CandidateFamily::Ipv4) add_one(counts.ipv4);
  if (found->family == CandidateFamily::Ipv6) add_one(counts.ipv6);
  switch (found->type) {
    case CandidateType::Host:
      add_one(counts.host);
      break;
    case CandidateType::Srflx:
      add_one(counts.srflx);
      break;
    case CandidateType::Prflx:
      add_one(counts.prflx);
      break;
    case CandidateType::Relay:
      add_one(counts.relay);
      break;
    case CandidateType::Unknown:
      break;
  }
}

boost::asio::awaitable<IceProbeResult> probe_ice_gathering(std::chrono::milliseconds deadline) {
  IceProbeResult result;
  GError* error = nullptr;
  // Unlike gst_init, this form reports a failure instead of ending the process. The untouched
  // result then goes back as Failed with zero counts.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
    co_return result;
  }
  ProbeRun run;
  if (run.set_up() && run.play()) result.outcome = co_await offer_and_gather(run, deadline);
  // Handlers go before the pipeline stops, so the counts are final when read.
  run.stop();
  result.counts = run.counts();
  co_return result;
}

TroubleshootCheck ice_check_from(const IceProbeResult& result) {
  const IceCandidateCounts& counts = result.counts;
  // prflx and relay are not printed but are part of the total, so host=2, srflx=1 and one relay
  // candidate read total=4.
  std::string summary =
      fmt::format("outcome={} total={} udp={} tcp={} ipv4={} ipv6={} host={} srflx={}", outcome_name(result.outcome),
                  counts.total(), counts.udp, counts.tcp, counts.ipv4, counts.ipv6, counts.host, counts.srflx);
  // Cut before the closing remark is added, so that remark is kept whole.
  if (summary.size() > 240) summary.resize(240);
  CheckStatus status = CheckStatus::Fail;
  // Gathering that completes with no candidate stays a Fail, while a time-out is Inconclusive even
  // if some candidates were counted.
  if (result.outcome == IceProbeOutcome::Complete && counts.total() > 0) status = CheckStatus::Pass;
  if (result.outcome == IceProbeOutcome::TimedOut) status = CheckStatus::Inconclusive;
  return TroubleshootCheck{.id = troubleshoot::TroubleshootCheckId::Ice, .status = status,
                           .detail = fmt::format("{}; peer connectivity untested.", summary), .repairable = false};
}

}  // namespace tandor::engine::network_diagnostics
