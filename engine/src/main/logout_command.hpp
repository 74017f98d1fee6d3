#pragma once

#include "common/error.hpp"

namespace tandor::engine {

// `logout`: deletes session.json and prints "Signed out.".
Status run_logout_command();

}  // namespace tandor::engine
