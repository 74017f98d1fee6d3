// Any text either fails to decode or decodes to a value that encodes and decodes back to itself;
// and the relay's view of a relayed message never disagrees with the decoder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signal/src/message/relayed_view.hpp"
#include "signal/src/message/signal.hpp"

// Checks the relayed view first, even when decoding failed, and then the round trip, which needs a
// decoded value. Returning 0 means the input passed; a mismatch prints its texts and aborts, which
// libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tandor::signal::deserialize_signal;
  using tandor::signal::serialize_signal;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = deserialize_signal(text);
  if (auto view = tandor::signal::message::view_relayed(text)) {
    using tandor::signal::message::Ice;
    using tandor::signal::message::Sdp;
    // After a failed decode both pointers are null, so a view of text the decoder rejects counts
    // as a disagreement. The check runs one way: a message that decodes but yields no view passes.
    const auto* sdp = decoded ? std::get_if<Sdp>(&*decoded) : nullptr;
    const auto* ice = decoded ? std::get_if<Ice>(&*decoded) : nullptr;
    // A view without a peer matches a decoded message whose peer is empty.
    const bool agrees = view->kind == tandor::signal::message::RelayedView::Kind::Sdp
                            ? sdp && sdp->peer == view->peer.value_or("")
                            : ice && ice->peer == view->peer.value_or("");
    if (!agrees) {
      std::fprintf(stderr, "the relay's view disagrees with the decoder:\n%.*s\n", static_cast<int>(size), text.data());
      std::abort();
    }
  }
  if (!decoded) return 0;
  std::string encoded = serialize_signal(*decoded);
  auto again = deserialize_signal(encoded);
  if (!again) {
    std::fprintf(stderr, "re-encoded message fails to decode: %s\n%s\n", again.error().c_str(), encoded.c_str());
    std::abort();
  }
  if (!(*again == *decoded)) {
    std::fprintf(stderr, "re-encoded message decodes to another value:\n%s\n%s\n", encoded.c_str(),
                 serialize_signal(*again).c_str());
    std::abort();
  }
  return 0;
}
