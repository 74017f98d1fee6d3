#pragma once
// The media type of a Content-Type value, for the few places that judge a body by its type.

#include <string>
#include <string_view>

namespace tandor {

// "Text/HTML; charset=utf-8" gives "text/html": lower-cased, without parameters or blanks.
std::string media_type(std::string_view content_type);

}  // namespace tandor
