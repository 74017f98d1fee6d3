#pragma once
// UTF-8 validation and the few Unicode properties the system needs. Written here because the
// rules are small, fixed and must not depend on the process locale.

#include <optional>
#include <string>
#include <string_view>

namespace tandor::unicode {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point starting at byte `pos` and moves `pos` past it; nothing (and `pos`
// unchanged) when the bytes there are not a well-formed sequence.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without leading and trailing White_Space characters. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// A C0 or C1 control character, or DEL.
bool is_control(char32_t code_point);

// Text from outside made safe for one line that another program parses: every control
// character (CR and LF included) becomes a blank, and ill-formed bytes become U+FFFD.
std::string replace_control_characters(std::string_view text);

// `text` with every byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tandor::unicode
