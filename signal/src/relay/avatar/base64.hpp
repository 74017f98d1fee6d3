#pragma once
// Avatar texts are standard base64.

#include "common/base64.hpp"

namespace tandor::signal::relay {

using tandor::encode_base64;

}  // namespace tandor::signal::relay
