/*
 * Passes the flag and error of gst_init_check to gstreamer_init_result, which takes ownership of
 * the error.
 */
#include "engine/src/gst/gstreamer_init.hpp"

#include <gst/gst.h>

#include "engine/src/gst/pipeline_helpers.hpp"

namespace tandor::engine {

Status init_gstreamer() {
  GError* error = nullptr;
  const bool started = gst_init_check(nullptr, nullptr, &error);
  return gstreamer_init_result(started, error);
}

}  // namespace tandor::engine
