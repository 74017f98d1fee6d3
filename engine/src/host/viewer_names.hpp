#pragma once
// Names of a viewer's elements. They carry the viewer's peer id, so an error posted by any of
// them (or by anything inside its webrtcbin) can be traced to that viewer and only that viewer.

#include <span>
#include <string>
#include <string_view>

namespace tandor::engine::host {

enum class ViewerElement { PeerElement, VideoQueue, Payloader, RtpCaps, AudioQueue, AudioRtpCaps };

// "viewer-{peer}" for the webrtcbin, "viewer-{peer}-video-queue" and so on for the branches.
std::string viewer_element_name(std::string_view peer, ViewerElement element);

// True when an element path ("/GstPipeline:pipeline0/GstWebRTCBin:viewer-7/...") passes through
// one of `peer`'s elements. Whole names are compared: viewer-1 never claims viewer-12's errors.
bool path_belongs_to_viewer(std::string_view path, std::string_view peer);

// Whose a bus error is: a viewer still present (it is removed), a viewer already removed (a
// late error from its dying elements, dropped), or the share itself (which it ends).
struct BusErrorOwner {
  enum class Kind { Viewer, Departed, Share };
  Kind kind = Kind::Share;
  std::string peer{};  // for Viewer and Departed
};
BusErrorOwner bus_error_owner(std::string_view path, std::span<const std::string> present,
                              std::span<const std::string> departed);

// A peer id as it may appear in a line of output.
std::string printable_peer(std::string_view peer);

}  // namespace tandor::engine::host
