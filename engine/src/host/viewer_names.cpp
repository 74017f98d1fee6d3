/*
 * Builds element names that embed a peer id and, the other way round, finds the peer an error's
 * element path belongs to. No id is ever parsed out of a name: for each known peer the possible
 * names are rebuilt and compared whole with each path segment.
 */
#include "engine/src/host/viewer_names.hpp"

#include <array>

#include "common/unicode.hpp"

namespace tandor::engine::host {
namespace {

// The lookup tries just the elements in this list, so a new ViewerElement must be added here as
// well as in suffix(), or its errors are not traced to the viewer.
constexpr std::array kAllElements{ViewerElement::PeerElement, ViewerElement::VideoQueue, ViewerElement::Payloader,
                                  ViewerElement::RtpCaps, ViewerElement::AudioQueue, ViewerElement::AudioRtpCaps};

std::string_view suffix(ViewerElement element) {
  switch (element) {
    case ViewerElement::PeerElement: return "";
    case ViewerElement::VideoQueue: return "-video-queue";
    case ViewerElement::Payloader: return "-payloader";
    case ViewerElement::RtpCaps: return "-rtp-caps";
    case ViewerElement::AudioQueue: return "-audio-queue";
    case ViewerElement::AudioRtpCaps: return "-audio-rtp-caps";
  }
  return "";
}

// The object name in one path segment: the text after "Type:".
std::string_view segment_name(std::string_view segment) {
  auto colon = segment.find(':');
  return colon == std::string_view::npos ? segment : segment.substr(colon + 1);
}

bool names_viewer_element(std::string_view name, std::string_view peer) {
  for (auto element : kAllElements) {
    if (name == viewer_element_name(peer, element)) return true;
  }
  return false;
}

}  // namespace

std::string viewer_element_name(std::string_view peer, ViewerElement element) {
  std::string name = "viewer-";
  name += peer;
  name += suffix(element);
  return name;
}

// For "/GstPipeline:pipeline0/GstWebRTCBin:viewer-7/x" and peer "7", the leading slash gives an
// empty segment, then "pipeline0" fails and "viewer-7" matches, so anything nested inside the
// webrtcbin counts as the viewer's.
bool path_belongs_to_viewer(std::string_view path, std::string_view peer) {
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (names_viewer_element(segment_name(segment), peer)) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

BusErrorOwner bus_error_owner(std::string_view path, std::span<const std::string> present,
                              std::span<const std::string> departed) {
  // Present viewers are tried first, so an id found in both lists, as after a rejoin, counts as
  // present.
  for (const auto& peer : present) {
    if (path_belongs_to_viewer(path, peer)) return {BusErrorOwner::Kind::Viewer, peer};
  }
  for (const auto& peer : departed) {
    if (path_belongs_to_viewer(path, peer)) return {BusErrorOwner::Kind::Departed, peer};
  }
  return {};
}

std::string printable_peer(std::string_view peer) { return unicode::replace_control_characters(peer); }

}  // namespace tandor::engine::host
