/*
 * Turns a viewer's status into one line of output, a fixed prefix followed by a JSON object. Texts
 * other than the event name have their control characters replaced, since peers and names come
 * from outside and the result is printed as a single line.
 */
#include "engine/src/host/host_status.hpp"

#include "common/json/writer.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"

namespace tandor::engine::host {
namespace {

// The key is written even without a text, with null as its value, so each status line carries the
// same five keys.
void optional_text(json::Writer& writer, std::string_view key, const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string(unicode::replace_control_characters(*text));
  } else {
    writer.null();
  }
}

}  // namespace

std::string host_status_line(const HostStatusEvent& status) {
  std::string line = "[host-status] ";
  json::Writer writer(line);
  writer.begin_object();
  writer.key("event").string(status.event);
  writer.key("peer").string(unicode::replace_control_characters(status.peer));
  writer.key("label").string(unicode::replace_control_characters(status.label));
  optional_text(writer, "id", status.id);
  optional_text(writer, "avatar_url", status.avatar_url);
  writer.end_object();
  return line;
}

void print_host_status(const HostStatusEvent& status) { output::out_line(host_status_line(status)); }

std::string viewer_label(std::string_view peer, const std::optional<std::string>& name) {
  if (name) return unicode::replace_control_characters(*name);
  return "viewer " + unicode::replace_control_characters(peer);
}

}  // namespace tandor::engine::host
