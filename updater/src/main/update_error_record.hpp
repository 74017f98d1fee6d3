#pragma once
// update-error.txt: why the last update failed, for whoever looks. Nothing reads it back.

#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace tandor::updater {

inline constexpr std::size_t kUpdateErrorLimit = 2000;

// The first bytes of `text`, at most `limit`, never ending inside a UTF-8 character.
std::string_view cut_at_character_boundary(std::string_view text, std::size_t limit);

// Replaces update-error.txt in the local tandor folder with the error's full text, cut to
// kUpdateErrorLimit bytes. Never fails: without a folder, or when writing fails, nothing is
// recorded.
void write_update_error(const Error& error);

}  // namespace tandor::updater
