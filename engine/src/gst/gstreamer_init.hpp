#pragma once
// Starting GStreamer, once per media command, before any element is made.

#include "common/error.hpp"

namespace tandor::engine {

// gst_init_check, failing with GStreamer's own message.
Status init_gstreamer();

}  // namespace tandor::engine
