#include "signal/src/message/relayed_view.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/unicode.hpp"

namespace tandor::signal::message {
namespace {

enum Member : unsigned { kType = 1, kPeer = 2, kKind = 4, kSdpText = 8, kMline = 16, kCandidate = 32 };

constexpr std::string_view kPeerMember = "\"peer\":\"";

// Bytes a string's plain run stops at: its end, an escape, a control character, and the lead
// byte of a multi-byte character (checked for well-formedness on its own).
constexpr std::array<bool, 256> kStopsRun = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// A cursor over the text; every step either moves on or gives up, and giving up only means that
// the full decoder decides.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  bool done() const { return at_ == text_.size(); }

  void skip_whitespace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_whitespace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool peek(char c) {
    skip_whitespace();
    return at_ < text_.size() && text_[at_] == c;
  }

  // A string with no escape at all; its contents.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (;;) {
      skip_run();
      if (at_ >= text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c < 0x80 || !unicode::decode_next(text_, at_)) return std::nullopt;
    }
  }

  // A string whose escapes are all of the two-character kind; only checked.
  bool string() {
    if (!take('"')) return false;
    for (;;) {
      skip_run();
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (at_ + 1 >= text_.size() || !short_escape(text_[at_ + 1])) return false;
        at_ += 2;
      } else if (c < 0x80 || !unicode::decode_next(text_, at_)) {
        return false;  // a control character, or broken UTF-8
      }
    }
  }

  // Plain digits without a leading zero, at most 4294967295, followed by what may end a value.
  bool u32() {
    skip_whitespace();
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    skip_whitespace();
    return at_ < text_.size() && (text_[at_] == ',' || text_[at_] == '}');
  }

 private:
  void skip_run() {
    while (at_ < text_.size() && !kStopsRun[static_cast<unsigned char>(text_[at_])]) ++at_;
  }

  static bool short_escape(char c) {
    return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// With the length known first, each comparison is of a constant size, which compiles to a load
// and a compare rather than a call.
template <std::size_t N>
bool is(std::string_view text, const char (&word)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

std::optional<Member> member_of(std::string_view name) {
  if (is(name, "type")) return kType;
  if (is(name, "peer")) return kPeer;
  if (is(name, "kind")) return kKind;
  if (is(name, "sdp")) return kSdpText;
  if (is(name, "mline")) return kMline;
  if (is(name, "candidate")) return kCandidate;
  return std::nullopt;
}

}  // namespace

std::optional<RelayedView> view_relayed(std::string_view text) {
  Scan scan(text);
  RelayedView view;
  scan.skip_whitespace();
  view.object_start = scan.at();
  if (!scan.take('{')) return std::nullopt;
  unsigned seen = 0;
  std::string_view type;
  for (bool first = true;; first = false) {
    if (scan.take('}')) {
      if (first) return std::nullopt;
      break;
    }
    if (!first && !scan.take(',')) return std::nullopt;
    const auto key = scan.plain_string();
    if (!key || !scan.take(':')) return std::nullopt;
    const std::optional<Member> member = member_of(*key);
    if (!member || (seen & *member) != 0) return std::nullopt;
    seen |= *member;
    bool read = false;
    switch (*member) {
      case kType:
        if (auto value = scan.plain_string()) {
          type = *value;
          read = true;
        }
        break;
      case kPeer:
        scan.skip_whitespace();
        view.peer_start = scan.at();
        if (auto value = scan.plain_string()) {
          view.peer = std::string(*value);
          view.peer_end = scan.at();
          read = true;
        }
        break;
      case kMline:
        read = scan.u32();
        break;
      default:
        read = scan.peek('"') && scan.string();
    }
    if (!read) return std::nullopt;
  }
  scan.skip_whitespace();
  if (!scan.done()) return std::nullopt;
  const unsigned own = seen & ~static_cast<unsigned>(kPeer);
  if (is(type, "sdp") && own == (kType | kKind | kSdpText)) {
    view.kind = RelayedView::Kind::Sdp;
  } else if (is(type, "ice") && own == (kType | kMline | kCandidate)) {
    view.kind = RelayedView::Kind::Ice;
  } else {
    return std::nullopt;
  }
  return view;
}

std::size_t with_peer_size(std::string_view text, const RelayedView& view, std::string_view peer) {
  if (view.peer) return text.size() - (view.peer_end - view.peer_start) + peer.size() + 2;
  return text.size() + kPeerMember.size() + peer.size() + 2;
}

void write_with_peer(std::string_view text, const RelayedView& view, std::string_view peer, char* out) {
  auto put = [&out](std::string_view part) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  if (view.peer) {
    put(text.substr(0, view.peer_start));
    put("\"");
    put(peer);
    put("\"");
    put(text.substr(view.peer_end));
    return;
  }
  // The object holds `type` at least, so the added member is followed by a comma.
  put(text.substr(0, view.object_start + 1));
  put(kPeerMember);
  put(peer);
  put("\",");
  put(text.substr(view.object_start + 1));
}

std::string with_peer(std::string_view text, const RelayedView& view, std::string_view peer) {
  std::string out(with_peer_size(text, view, peer), '\0');
  write_with_peer(text, view, peer, out.data());
  return out;
}

}  // namespace tandor::signal::message
