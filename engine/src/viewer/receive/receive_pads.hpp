#pragma once
// Which incoming RTP pad becomes the run's audio or video branch.

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/src/viewer/receive/receive_workers.hpp"

namespace tandor::engine::viewer {

// "encoding-name" of the pad's current caps, else of its allowed caps.
std::optional<std::string> pad_encoding_name(GstPad* pad);

// Exact and case-sensitive: "OPUS" is audio; "H264", "H265" and "AV1" are video.
ReceiveKind receive_kind_for_encoding(const std::optional<std::string>& encoding);

struct ClassifiedPad {
  ReceiveKind kind = ReceiveKind::Ignored;
  std::optional<ReceiveClaim> claim{};  // present unless ignored
};

// Ignored also when the kind is already claimed or the run no longer accepts branches.
ClassifiedPad classify_receive_pad(const std::shared_ptr<ReceiveWorkerState>& state, GstPad* pad);

}  // namespace tandor::engine::viewer
