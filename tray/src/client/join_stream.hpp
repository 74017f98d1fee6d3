#pragma once
// Joining a stream by its share code, from the clipboard's text or a friend's live code.

#include <string>

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// True for seven bytes "ABC-234": a dash in the middle and symbols of the share-code alphabet.
bool is_share_code(std::string_view text);

// Opens a viewer window for the code the text holds; every refusal is a notice.
void join_stream_by_code(Tandor& model, std::string text);

}  // namespace tandor::tray
