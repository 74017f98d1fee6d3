/*
 * Turns typed share codes into table keys, draws random ids as fixed-width hex, and stores and
 * finds rooms in a map the caller passes in. Nothing here takes the table's lock, so callers that
 * touch rooms must already be inside a locked section. Trimming decodes UTF-8 from the front for
 * both ends of the text, and bytes that do not decode count as content.
 */
#include "relay/src/rooms/room_table.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <utility>

namespace tandor::relay {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar value starting at `text[at]` and its length; invalid bytes count as one non-space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 0xC2 starts with 110, so 2 bytes. A stray
  // continuation byte such as 0x85 gives 0 and is rejected below.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // Masks off the length bits. For 0xC2 0xA0 the mask is 0x1F, leaving 2, and the loop makes (2 <<
  // 6) | 0x20 = 0xA0, a no-break space.
  char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Length of the white space that ends `text`.
std::size_t trailing_space(std::string_view text) {
  // `content_end` is the end of the last non-space seen: for "A B " it goes to 1, then 3, and 4 -
  // 3 leaves 1 to trim.
  std::size_t at = 0, content_end = 0;
  while (at < text.size()) {
    auto [c, length] = decode_at(text, at);
    at += length;
    if (!is_unicode_space(c)) content_end = at;
  }
  return text.size() - content_end;
}

std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [c, length] = decode_at(text, at);
    if (!is_unicode_space(c)) break;
    at += length;
  }
  return at;
}

}  // namespace

std::string normalize_share_code(std::string_view typed) {
  typed.remove_prefix(leading_space(typed));
  typed.remove_suffix(trailing_space(typed));
  std::string code(typed);
  for (char& c : code) {
    // Bytes of multi-byte characters fall outside this range and pass through unchanged, whatever
    // the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

std::string draw_peer_id(const auth::WordSource& next_word) {
  return fmt::format("{:08x}", static_cast<std::uint32_t>(next_word()));
}

std::string draw_diagnostic_session(const auth::WordSource& next_word) {
  // Two statements, because the order in which call arguments are evaluated is unspecified; the
  // first draw always forms the first 16 digits.
  const std::uint64_t high = next_word();
  const std::uint64_t low = next_word();
  return fmt::format("{:016x}{:016x}", high, low);
}

// The pointer survives insertions of other rooms but not the erase of its own, so it must not be
// kept beyond the locked section.
Room* find_room(Rooms& rooms, const std::string& code) {
  auto found = rooms.find(code);
  return found == rooms.end() ? nullptr : &found->second;
}

OpenedRoom open_room(Rooms& rooms, PeerHandle host, const std::optional<auth::Identity>& identity,
                     std::vector<std::string> visible_to, std::string diagnostic_session) {
  Room room;
  room.visible_to = std::move(visible_to);
  // Copied, not moved, because the same string is returned to the caller below.
  room.diagnostic_session = diagnostic_session;
  if (identity) {
    room.host_name = identity->name;
    room.host_id = identity->id;
    room.host_avatar = identity->avatar_url;
  }
  room.host = std::move(host);
  std::string code = auth::generate_share_code(rooms, std::move(room));
  return OpenedRoom{.code = std::move(code), .diagnostic_session = std::move(diagnostic_session)};
}

bool room_is_full(const Room& room) { return room.viewers.size() >= kMaxViewersPerRoom; }

// Ends quickly: at most 16 ids are taken out of 2^32. The id is unique within this room only.
std::string draw_free_peer_id(const Room& room, const auth::WordSource& next_word) {
  for (;;) {
    std::string id = draw_peer_id(next_word);
    if (!room.viewers.contains(id)) return id;
  }
}

}  // namespace tandor::relay
