#pragma once
// The user's locale for interface texts, read the way the C library chooses message catalogues.

#include <string>

namespace tandor::platform {

// The first of LC_ALL, LC_MESSAGES and LANG that is set to a non-empty UTF-8 text, as written
// there (for example "pt_BR.UTF-8"); empty when none is.
std::string user_locale();

}  // namespace tandor::platform
