#pragma once
// The messages hosts, viewers and the relay exchange over the relay WebSocket, one JSON object
// per text frame, and the one codec every party uses for them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tandor::json {
class Writer;
}

// The message types live in a namespace of their own so that the variant named Error does not
// hide the error chain type for the rest of the signalling library.
namespace tandor::signal::message {

// One other watcher as a viewer's roster shows it.
struct WatchProfile {
  std::string name{};
  // 24 x 24 RGBA in base64. Built once per watcher and shared by every roster listing it, so
  // copying a profile never copies the picture.
  std::shared_ptr<const std::string> avatar{};

  friend bool operator==(const WatchProfile& a, const WatchProfile& b) {
    if (a.name != b.name) return false;
    if (!a.avatar || !b.avatar) return !a.avatar && !b.avatar;
    return *a.avatar == *b.avatar;
  }
};

// The other watchers of a stream, as one viewer receives them.
struct WatchRoster {
  // An empty slot stands for a watcher whose profile is not shown.
  std::vector<std::optional<WatchProfile>> others{};
  bool can_share_profile = false;
  bool sharing_profile = false;

  friend bool operator==(const WatchRoster&, const WatchRoster&) = default;
};

// Each message names its tag on the wire and its name in the decoder's failure texts.

struct Authenticate {
  static constexpr std::string_view kTag = "authenticate";
  static constexpr std::string_view kName = "Authenticate";
  std::string session{};
  friend bool operator==(const Authenticate&, const Authenticate&) = default;
};

struct Authenticated {
  static constexpr std::string_view kTag = "authenticated";
  static constexpr std::string_view kName = "Authenticated";
  std::string name{};
  friend bool operator==(const Authenticated&, const Authenticated&) = default;
};

struct Host {
  static constexpr std::string_view kTag = "host";
  static constexpr std::string_view kName = "Host";
  std::vector<std::string> visible_to{};
  friend bool operator==(const Host&, const Host&) = default;
};

struct Hosting {
  static constexpr std::string_view kTag = "hosting";
  static constexpr std::string_view kName = "Hosting";
  std::string code{};
  std::optional<std::string> diagnostic_session{};
  friend bool operator==(const Hosting&, const Hosting&) = default;
};

struct Join {
  static constexpr std::string_view kTag = "join";
  static constexpr std::string_view kName = "Join";
  std::string code{};
  bool watch_roster = false;
  friend bool operator==(const Join&, const Join&) = default;
};

struct StreamInfo {
  static constexpr std::string_view kTag = "streaminfo";
  static constexpr std::string_view kName = "StreamInfo";
  std::optional<std::string> host_name{};
  std::optional<std::string> host_id{};
  std::optional<std::string> host_avatar{};
  std::optional<std::string> diagnostic_session{};
  friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

// The message carrying a WatchRoster record.
struct WatchRosterMessage {
  static constexpr std::string_view kTag = "watchroster";
  static constexpr std::string_view kName = "WatchRoster";
  WatchRoster roster{};
  friend bool operator==(const WatchRosterMessage&, const WatchRosterMessage&) = default;
};

struct ShareViewerProfile {
  static constexpr std::string_view kTag = "shareviewerprofile";
  static constexpr std::string_view kName = "ShareViewerProfile";
  bool enabled = false;
  friend bool operator==(const ShareViewerProfile&, const ShareViewerProfile&) = default;
};

struct ViewerJoined {
  static constexpr std::string_view kTag = "viewerjoined";
  static constexpr std::string_view kName = "ViewerJoined";
  std::string peer{};
  std::optional<std::string> name{};
  std::optional<std::string> id{};
  std::optional<std::string> avatar_url{};
  friend bool operator==(const ViewerJoined&, const ViewerJoined&) = default;
};

struct ViewerLeft {
  static constexpr std::string_view kTag = "viewerleft";
  static constexpr std::string_view kName = "ViewerLeft";
  std::string peer{};
  friend bool operator==(const ViewerLeft&, const ViewerLeft&) = default;
};

// `peer` always names the viewer side of the pair, whichever side sent the message.
struct Sdp {
  static constexpr std::string_view kTag = "sdp";
  static constexpr std::string_view kName = "Sdp";
  std::string peer{};
  std::string kind{};
  std::string sdp{};
  friend bool operator==(const Sdp&, const Sdp&) = default;
};

struct Ice {
  static constexpr std::string_view kTag = "ice";
  static constexpr std::string_view kName = "Ice";
  std::string peer{};
  std::uint32_t mline = 0;
  std::string candidate{};
  friend bool operator==(const Ice&, const Ice&) = default;
};

// Inside tandor::signal this hides tandor::Error: write the latter out in full here.
struct Error {
  static constexpr std::string_view kTag = "error";
  static constexpr std::string_view kName = "Error";
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};

// The order is part of the protocol: it is the order of the tags in "unknown variant" texts.
using Signal = std::variant<Authenticate, Authenticated, Host, Hosting, Join, StreamInfo,
                            WatchRosterMessage, ShareViewerProfile, ViewerJoined, ViewerLeft, Sdp,
                            Ice, Error>;

namespace detail {
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> signal_tags(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Signal>::kTag...};
}
}  // namespace detail

// The tags in variant order.
inline constexpr auto kSignalTags =
    detail::signal_tags(std::make_index_sequence<std::variant_size_v<Signal>>{});

// Compact JSON tagged by "type". Optional texts are written as null when absent.
std::string serialize_signal(const Signal& signal);

// One frame's text into a Signal, or the description of the first problem met.
std::expected<Signal, std::string> deserialize_signal(std::string_view text);

// One member of optional text inside an object being written: the text, or null when absent.
void write_json_optional_string_field(json::Writer& writer, std::string_view key,
                                      const std::optional<std::string>& text);

}  // namespace tandor::signal::message

namespace tandor::signal {
using message::deserialize_signal;
using message::serialize_signal;
using message::Signal;
using message::WatchProfile;
using message::WatchRoster;
using message::write_json_optional_string_field;
}  // namespace tandor::signal
