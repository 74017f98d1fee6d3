#pragma once
// The machine-readable "[host-status] " line the desktop client reads to know who is watching.

#include <optional>
#include <string>
#include <string_view>

namespace tandor::engine::host {

struct HostStatusEvent {
  std::string_view event{};  // "joined" or "left"
  std::string_view peer{};
  std::string_view label{};
  std::optional<std::string> id{};
  std::optional<std::string> avatar_url{};
};

// "[host-status] " and the compact object: event, peer, label, id, avatar_url (null when absent).
std::string host_status_line(const HostStatusEvent& status);
void print_host_status(const HostStatusEvent& status);

// The label a viewer is shown under: its relay name, else "viewer {peer}", with control
// characters replaced so that it cannot break the lines it appears in.
std::string viewer_label(std::string_view peer, const std::optional<std::string>& name);

}  // namespace tandor::engine::host
