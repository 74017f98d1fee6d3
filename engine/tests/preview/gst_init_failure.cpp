// Preloaded into a test's `tandor`: GStreamer's start-up fails as it does when it cannot set
// itself up, with a message of its own.
#include <gst/gst.h>

extern "C" gboolean gst_init_check(int*, char***, GError** error) {
  g_set_error_literal(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "the plugin registry could not be read");
  return FALSE;
}
