#pragma once
// The troubleshoot ICE probe's callbacks: an offer made only so that candidates are gathered,
// and the notice that gathering has finished. Both run on webrtcbin's threads and report
// through one-shot slots, each at most once.

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "common/async/oneshot.hpp"
#include "common/error.hpp"

namespace tandor::engine::webrtc {

// Whoever reports first takes the sender; later reports are dropped.
template <class T>
class OneshotSlot {
 public:
  explicit OneshotSlot(async::OneshotSender<T> sender) : sender_(std::move(sender)) {}

  void report(T value) {
    std::optional<async::OneshotSender<T>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(sender_);
    }
    if (taken) taken->send(std::move(value));
  }

 private:
  std::mutex mutex_;
  std::optional<async::OneshotSender<T>> sender_;
};

using ProbeOfferSlot = OneshotSlot<Status>;
using GatheringSlot = OneshotSlot<std::monostate>;

// Emits "create-offer" on `webrtcbin`; the offer is installed as the local description and the
// outcome (success, or the first failure) goes into `slot`. The element is held weakly.
void start_probe_offer(GstElement* webrtcbin, std::shared_ptr<ProbeOfferSlot> slot);

// The promise that start_probe_offer hands to "create-offer": replying to it (or letting it
// expire) runs the rest of the chain.
GstPromise* new_probe_offer_promise(GstElement* webrtcbin, std::shared_ptr<ProbeOfferSlot> slot);

// Connects "notify::ice-gathering-state": the first time the state reads complete, `slot` is
// fired. Returns the handler id, for disconnecting.
gulong connect_probe_gathering_state(GstElement* webrtcbin, std::shared_ptr<GatheringSlot> slot);

}  // namespace tandor::engine::webrtc
