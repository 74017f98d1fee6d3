#pragma once
// What the relay reads of the messages it forwards, `sdp` and `ice`: which of the two it is and
// its `peer`, with where that member's value stands in the text, so that the relay can forward
// the text itself with at most `peer` rewritten. The whole text is checked on the way, but only
// in the plain form engines write, and nothing is kept but `peer`: a text of any other form
// (escapes beyond the short ones, numbers beyond plain digits, the array form, other members)
// gets no view, and the caller decodes it in full, so the two can never disagree about what is
// accepted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::signal::message {

struct RelayedView {
  enum class Kind { Sdp, Ice };
  Kind kind = Kind::Sdp;
  std::optional<std::string> peer{};  // absent when the message does not give it
  // Where the text's own object opens, and the bytes of the `peer` value when it is given.
  std::size_t object_start = 0;
  std::size_t peer_start = 0;
  std::size_t peer_end = 0;
};

// The view of `text` when it is an `sdp` or `ice` message in the plain form: one object whose
// every member is one of the message's own (`type`, `peer`, and `kind` and `sdp`, or `mline` and
// `candidate`), each once, keys and `type` and `peer` without escapes, other texts escaping only
// with \" \\ \/ \b \f \n \r \t, and `mline` in plain digits. Nothing for anything else.
std::optional<RelayedView> view_relayed(std::string_view text);

// `text` with its `peer` set to `peer`, a text that needs no escaping: the member's value
// replaced where it is given, else the member added first.
std::string with_peer(std::string_view text, const RelayedView& view, std::string_view peer);

// The size of with_peer()'s text, and the text written into `out`, which has that size.
std::size_t with_peer_size(std::string_view text, const RelayedView& view, std::string_view peer);
void write_with_peer(std::string_view text, const RelayedView& view, std::string_view peer, char* out);

}  // namespace tandor::signal::message
