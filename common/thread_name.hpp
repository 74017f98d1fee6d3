#pragma once

#include <string>
#include <string_view>

namespace tandor {

// Linux keeps 15 bytes of a thread name. Longer names are cut to their first 15 bytes, backed
// off to a UTF-8 boundary, so a name always shortens the same way.
std::string short_thread_name(std::string_view name);

// Names the calling thread (shortened as above).
void set_current_thread_name(std::string_view name);

}  // namespace tandor
