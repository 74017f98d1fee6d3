/*
 * Reads and writes friend codes under one set of rules. parse_friend_code checks size, encoding
 * and prefix, then splits id from name and validates each; own_friend_code builds a code and runs
 * it through the same parser. A code is therefore handed out only if a receiver with these rules
 * would accept it.
 */
#include "tray/src/friends/friend_code.hpp"

#include <charconv>
#include <cstdint>

#include "common/unicode.hpp"

namespace tandor::tray {
namespace {

constexpr std::string_view kNotACode = "copy a personal friend code from Tandor, then try again";
constexpr std::string_view kBadId = "invalid Discord id in friend code";
constexpr std::string_view kBadName = "invalid name in friend code";

// An optional "+" and ASCII digits only, as the standard unsigned parser of the system allows.
Result<std::uint64_t> parse_u64(std::string_view digits) {
  std::string_view rest = digits;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec == std::errc::result_out_of_range) return fail("number too large to fit in target type");
  // from_chars stops at the first non-digit without an error, so "12x" is caught only by comparing
  // the end position.
  if (ec != std::errc() || end != rest.data() + rest.size()) return fail("invalid digit found in string");
  return value;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    auto c = unicode::decode_next(name, pos);
    if (!c || unicode::is_control(*c)) return false;
    // Counts decoded characters, not bytes: 128 two-byte letters pass although they take 256
    // bytes.
    if (++chars > kFriendCodeMaxNameChars) return false;
  }
  return true;
}

}  // namespace

Result<Friend> parse_friend_code(std::string_view text) {
  // Measured before trimming, so surrounding white space counts towards the limit.
  if (text.size() > kFriendCodeMaxBytes) return fail("friend code is too long");
  if (!unicode::is_valid_utf8(text)) return fail(std::string(kNotACode));
  const std::string_view code = unicode::trim_white_space(text);
  if (!code.starts_with(kFriendCodePrefix)) return fail(std::string(kNotACode));
  const std::string_view rest = code.substr(kFriendCodePrefix.size());
  // Splits at the first colon, so the name may contain colons itself.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return fail(std::string(kNotACode));
  const std::string_view id = rest.substr(0, colon);
  auto number = parse_u64(id);
  if (!number) return fail(Error(std::string(kBadId)).caused_by(number.error()));
  // Only the plain decimal spelling is accepted, so one id cannot appear in two forms. "+42" and
  // "042" both parse as 42, but "42" differs from the text and they are refused.
  if (*number == 0 || std::to_string(*number) != id) return fail(std::string(kBadId));
  const std::string_view name = unicode::trim_white_space(rest.substr(colon + 1));
  if (!valid_name(name)) return fail(std::string(kBadName));
  return Friend{std::string(id), std::string(name), std::nullopt};
}

Result<std::string> own_friend_code(const Session& session) {
  std::string code(kFriendCodePrefix);
  code += session.id;
  code += ':';
  // A name that is not valid UTF-8 is left untrimmed; the read-back below then refuses the code.
  code += unicode::is_valid_utf8(session.name) ? unicode::trim_white_space(session.name) : session.name;
  if (auto parsed = parse_friend_code(code); !parsed) return fail(parsed.error());
  return code;
}

}  // namespace tandor::tray
