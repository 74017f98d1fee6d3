#include <array>
#include <functional>
#include <set>
#include <string>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "signal/src/message/held_value.hpp"
#include "signal/src/message/signal.hpp"

// Decoding runs in two stages. The first streams the frame's own object or array: it matches
// the tag where it stands and holds every other member, so that the tag may come anywhere and
// text-level failures come in text order, with their position. The second builds the message
// from the held members; its failures carry no position, since they are about values, not text.

namespace tandor::signal::message {
namespace {

// What the first stage leaves for the second.
struct Frame {
  std::size_t tag = 0;
  bool array_form = false;
  json::Value::Object members{};
  json::Value::Array elements{};
};

// True when some message has a member of this name. A frame's other members are skipped, not
// held: a frame of unknown members would otherwise cost many times its size in memory.
bool is_member_name(std::string_view name);

// A tag too long to be one is cut short where it is quoted, so an error line stays short.
constexpr std::size_t kQuotedTagBytes = 64;

std::string quoted_tag(std::string_view tag) {
  if (tag.size() <= kQuotedTagBytes) return std::string(tag);
  std::size_t cut = kQuotedTagBytes;
  while (cut > 0 && (static_cast<unsigned char>(tag[cut]) & 0xC0) == 0x80) --cut;
  return std::string(tag.substr(0, cut)) + "…";
}

json::ParseError not_a_tag(const json::Value& found, json::Position position) {
  return json::ParseError::at(json::invalid_type(found, "variant identifier"), position);
}

// The index of the variant whose tag the next value is, compared exactly.
json::Parsed<std::size_t> match_signal_tag(json::Reader& reader) {
  json::Token next = reader.peek();
  if (next == json::Token::Object || next == json::Token::Array) {
    // Refused where it opens: no content could make it a tag.
    json::Value found = next == json::Token::Object ? json::Value::object() : json::Value::array();
    return std::unexpected(not_a_tag(found, reader.position()));
  }
  auto value = buffer_json_value(reader);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(not_a_tag(*value, value->position()));
  for (std::size_t i = 0; i < kSignalTags.size(); ++i) {
    if (value->as_string() == kSignalTags[i]) return i;
  }
  return std::unexpected(json::error_at(*value, json::unknown_variant(quoted_tag(value->as_string()), kSignalTags)));
}

json::Parsed<Frame> read_object_frame(json::Reader& reader) {
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(begun.error());
  Frame frame;
  bool tagged = false;
  while (true) {
    reader.peek();
    json::Position before_key = reader.position();  // the closing brace, should the object end
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) {
      if (!tagged) return std::unexpected(json::ParseError::at(json::missing_field("type"), before_key));
      return frame;
    }
    if ((*key)->name == "type") {
      if (tagged) return std::unexpected(json::ParseError::at(json::duplicate_field("type"), (*key)->position));
      auto tag = match_signal_tag(reader);
      if (!tag) return std::unexpected(tag.error());
      frame.tag = *tag;
      tagged = true;
      continue;
    }
    if (!is_member_name((*key)->name)) {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    auto value = buffer_json_value(reader);
    if (!value) return std::unexpected(value.error());
    frame.members.emplace_back(std::move((*key)->name), std::move(*value), (*key)->position);
  }
}

json::Parsed<Frame> read_array_frame(json::Reader& reader) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  Frame frame;
  frame.array_form = true;
  reader.peek();
  json::Position before_tag = reader.position();
  auto first = reader.next_element();
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected(json::ParseError::at(json::missing_field("type"), before_tag));
  auto tag = match_signal_tag(reader);
  if (!tag) return std::unexpected(tag.error());
  frame.tag = *tag;
  while (true) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return frame;
    auto element = buffer_json_value(reader);
    if (!element) return std::unexpected(element.error());
    frame.elements.push_back(std::move(*element));
  }
}

json::Parsed<Frame> read_frame(json::Reader& reader) {
  json::Token next = reader.peek();
  if (next == json::Token::Object) return read_object_frame(reader);
  if (next == json::Token::Array) return read_array_frame(reader);
  auto value = buffer_json_value(reader);
  if (!value) return std::unexpected(value.error());
  return std::unexpected(json::error_at(*value, json::invalid_type(*value, "internally tagged enum Signal")));
}

// The members of each message, in written order, which is also their order in the array form.

void declare_members(json::RecordReader& record, Authenticate& message) {
  record.required("session", json::into(message.session));
}

void declare_members(json::RecordReader& record, Authenticated& message) {
  record.required("name", json::into(message.name));
}

void declare_members(json::RecordReader& record, Host& message) {
  record.optional("visible_to", json::into(message.visible_to));
}

void declare_members(json::RecordReader& record, Hosting& message) {
  record.required("code", json::into(message.code))
      .optional("diagnostic_session", json::into(message.diagnostic_session));
}

void declare_members(json::RecordReader& record, Join& message) {
  record.required("code", json::into(message.code)).optional("watch_roster", json::into(message.watch_roster));
}

void declare_members(json::RecordReader& record, StreamInfo& message) {
  record.optional("host_name", json::into(message.host_name))
      .optional("host_id", json::into(message.host_id))
      .optional("host_avatar", json::into(message.host_avatar))
      .optional("diagnostic_session", json::into(message.diagnostic_session));
}

void declare_members(json::RecordReader& record, WatchRosterMessage& message) {
  record.required("roster", into(message.roster));
}

void declare_members(json::RecordReader& record, ShareViewerProfile& message) {
  record.required("enabled", json::into(message.enabled));
}

void declare_members(json::RecordReader& record, ViewerJoined& message) {
  record.required("peer", json::into(message.peer))
      .optional("name", json::into(message.name))
      .optional("id", json::into(message.id))
      .optional("avatar_url", json::into(message.avatar_url));
}

void declare_members(json::RecordReader& record, ViewerLeft& message) {
  record.required("peer", json::into(message.peer));
}

// The relay fills in `peer` on what viewers send, so they may leave it out.
void declare_members(json::RecordReader& record, Sdp& message) {
  record.optional("peer", json::into(message.peer))
      .required("kind", json::into(message.kind))
      .required("sdp", json::into(message.sdp));
}

void declare_members(json::RecordReader& record, Ice& message) {
  record.optional("peer", json::into(message.peer))
      .required("mline", json::into(message.mline))
      .required("candidate", json::into(message.candidate));
}

void declare_members(json::RecordReader& record, Error& message) {
  record.required("message", json::into(message.message));
}

using Decoded = std::expected<Signal, std::string>;

template <std::size_t Index>
Decoded decode_alternative(const Frame& frame) {
  using Message = std::variant_alternative_t<Index, Signal>;
  Message message;
  json::RecordReader record(fmt::format("struct variant Signal::{}", Message::kName));
  declare_members(record, message);
  auto read = frame.array_form ? record.read_elements(frame.elements, {}) : record.read_members(frame.members, {});
  if (!read) return std::unexpected(std::move(read.error().message));
  return Signal(std::in_place_index<Index>, std::move(message));
}

using Decoder = Decoded (*)(const Frame&);

template <std::size_t... Index>
constexpr std::array<Decoder, sizeof...(Index)> make_decoders(std::index_sequence<Index...>) {
  return {&decode_alternative<Index>...};
}

constexpr auto kDecoders = make_decoders(std::make_index_sequence<std::variant_size_v<Signal>>{});

template <std::size_t... Index>
std::set<std::string, std::less<>> member_names(std::index_sequence<Index...>) {
  std::set<std::string, std::less<>> names;
  auto add = [&names](auto message) {
    json::RecordReader record("");
    declare_members(record, message);
    for (auto& name : record.field_names()) names.insert(std::move(name));
  };
  (add(std::variant_alternative_t<Index, Signal>{}), ...);
  return names;
}

bool is_member_name(std::string_view name) {
  static const auto names = member_names(std::make_index_sequence<std::variant_size_v<Signal>>{});
  return names.contains(name);
}

// Builds the variant the tag chose from what the first stage held.
Decoded decode_signal_fields(const Frame& frame) { return kDecoders[frame.tag](frame); }

}  // namespace

std::expected<Signal, std::string> deserialize_signal(std::string_view text) {
  json::Reader reader(text);
  auto frame = read_frame(reader);
  if (!frame) return std::unexpected(frame.error().to_string());
  auto signal = decode_signal_fields(*frame);
  if (!signal) return signal;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error().to_string());
  return signal;
}

}  // namespace tandor::signal::message
