/*
 * Turns the body of a friend change into a Change or a refusal ready to send. parse_change_body
 * drives it: the media type is checked from the headers alone, the body is read under its size and
 * time limits, then read_change parses the JSON and read_change_value maps it onto the fields. The
 * first failure ends the path with its own status: 415, then 413 or 400, then 400 for bad JSON and
 * 422 for a wrong shape. No state is kept between calls, and target_id is passed on unchecked.
 */
#include "relay/src/friends/change_body.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/typed.hpp"

namespace tandor::relay::friends {
namespace {

namespace http = boost::beast::http;

// read_field and the array form share this order, and the check for missing fields relies on the
// two required ones coming first.
constexpr std::array<std::string_view, 3> kChangeFields = {"action", "target_id", "revision"};

// --- media type ---

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

// Cuts the longest run of token characters off the front of text. An empty result means the text
// has ended or goes on with another character, which the callers treat as malformed.
std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// Consumes a quoted string with both its quotes, and leaves text unchanged when it returns false.
// A backslash skips the character after it, so the inner quote of "a\"b" does not end the value
// and all six characters are removed. A missing or escaped closing quote is refused.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// --- the Change ---

json::ParseError at_member(std::string_view field, const json::ParseError& error) {
  return json::ParseError{
      .message = std::string(field) + ": " + error.message, .line = error.line, .column = error.column};
}

// The action's name as a string, or an object whose one member is that name with the value null.
json::Parsed<ChangeAction> read_action(const json::Value& value) {
  // The name is parsed twice: first to tell unit_variant_name which names are known, then for the
  // value itself.
  auto name = json::unit_variant_name(value, "enum ChangeAction",
                                      [](std::string_view known) { return parse_friend_action(known).has_value(); });
  if (!name) return std::unexpected(name.error());
  auto action = parse_friend_action(*name);
  if (!action) return std::unexpected(json::error_at(value, std::move(action.error())));
  return *action;
}

// Moves a successful read into target and reduces the result to success or error, which gives the
// three differently typed reads in read_field one common type. On failure the target is untouched.
template <class T, class Target>
json::Parsed<void> store(json::Parsed<T> read, Target& target) {
  if (!read) return std::unexpected(read.error());
  target = std::move(*read);
  return {};
}

// Field `field` of the Change (0 action, 1 target_id, 2 revision); a refusal names the field.
json::Parsed<void> read_field(std::size_t field, const json::Value& value, Change& change) {
  json::Parsed<void> read = field == 0   ? store(read_action(value), change.action)
                            : field == 1 ? store(json::to_text(value), change.target_id)
                                         : store(json::to_optional_text(value), change.revision);
  if (!read) return std::unexpected(at_member(kChangeFields[field], read.error()));
  return {};
}

json::Parsed<Change> read_change_value(const json::Value& value) {
  Change change;
  if (value.is_array()) {
    const auto& elements = value.as_array();
    // Two elements are enough because revision may be left out: ["accept", "x"] leaves it empty,
    // while one element or four are refused.
    if (elements.size() < 2) {
      return std::unexpected(
          json::error_at(value, json::invalid_length(elements.size(), "struct Change with 3 elements")));
    }
    if (elements.size() > 3) {
      return std::unexpected(json::error_at(value, json::invalid_length(elements.size(), "3 elements in sequence")));
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (auto read = read_field(i, elements[i], change); !read) return std::unexpected(read.error());
    }
    return change;
  }
  if (!value.is_object()) return std::unexpected(json::error_at(value, json::invalid_type(value, "struct Change")));

  std::array<bool, 3> seen{};
  for (const json::Member& member : value.as_object()) {
    auto field = std::find(kChangeFields.begin(), kChangeFields.end(), member.key);
    if (field == kChangeFields.end()) {
      return std::unexpected(json::ParseError::at(json::unknown_field(member.key, kChangeFields), member.key_position));
    }
    const auto index = static_cast<std::size_t>(field - kChangeFields.begin());
    // exchange sets the mark and returns the earlier one, so the first "action" passes and a
    // second is refused at its own key, before its value is read.
    if (std::exchange(seen[index], true)) {
      return std::unexpected(json::ParseError::at(json::duplicate_field(member.key), member.key_position));
    }
    if (auto read = read_field(index, member.value, change); !read) return std::unexpected(read.error());
  }
  // Only action and target_id must be present. A missing revision stays empty and equals no stored
  // revision, so decide answers a conflict for an action that gets as far as comparing them.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!seen[i]) return std::unexpected(json::error_at(value, json::missing_field(kChangeFields[i])));
  }
  return change;
}

BodyRejection buffering_failed(server::BodyFailure failure) {
  switch (failure) {
    case server::BodyFailure::TooLarge:
      return {.status = 413, .text = "failed to buffer the request body: length limit exceeded"};
    case server::BodyFailure::TimedOut:
      return {.status = 400, .text = "failed to buffer the request body: timed out"};
    case server::BodyFailure::Broken:
      break;
  }
  return {.status = 400, .text = "failed to buffer the request body: the connection failed"};
}

}  // namespace

bool is_json_media_type(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
      })) {
    return false;
  }
  skip_blanks(text);
  const std::string_view type = take_token(text);
  if (type.empty() || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  const std::string_view subtype = take_token(text);
  if (subtype.empty()) return false;
  // Parameters (a charset and the like) must be well-formed but are not looked at.
  for (skip_blanks(text); !text.empty(); skip_blanks(text)) {
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_blanks(text);
    // Empty parameters are allowed: "application/json;" and "application/json;;charset=utf-8" both
    // pass.
    if (text.empty() || text.front() == ';') continue;
    // Name, equals sign and value must touch: "charset = utf-8" fails because the token ends at
    // the blank.
    if (take_token(text).empty() || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      if (!take_quoted(text)) return false;
    } else if (take_token(text).empty()) {
      return false;
    }
  }
  if (!equals_ignoring_case(type, "application")) return false;
  constexpr std::string_view kSuffix = "+json";
  // The plus sign is a token character, so for application/problem+json the subtype is
  // "problem+json" and its last five characters match. Without the size check, a short subtype
  // such as "xml" would make the subtraction wrap around and substr throw.
  return equals_ignoring_case(subtype, "json") ||
         (subtype.size() >= kSuffix.size() &&
          equals_ignoring_case(subtype.substr(subtype.size() - kSuffix.size()), kSuffix));
}

std::expected<Change, BodyRejection> read_change(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(
        BodyRejection{.status = 400, .text = "failed to parse the request body as JSON: " + value.error().to_string()});
  }
  auto change = read_change_value(*value);
  if (!change) {
    return std::unexpected(BodyRejection{
        .status = 422,
        .text = "failed to deserialize the JSON body into the target type: " + change.error().to_string()});
  }
  return std::move(*change);
}

boost::asio::awaitable<std::expected<Change, BodyRejection>> parse_change_body(const server::HttpRequest& head,
                                                                               server::RequestBody& body) {
  auto content_type = head.find(http::field::content_type);
  if (content_type == head.end() || !is_json_media_type(content_type->value())) {
    co_return std::unexpected(
        BodyRejection{.status = 415, .text = "expected a request with `Content-Type: application/json`"});
  }
  auto text = co_await body.read(kFriendsBodyLimit, kFriendsBodyTimeLimit);
  if (!text) co_return std::unexpected(buffering_failed(text.error()));
  co_return read_change(*text);
}

}  // namespace tandor::relay::friends
