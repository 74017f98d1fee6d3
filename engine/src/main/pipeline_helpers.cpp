/*
 * Wraps raw GStreamer results in owning pointers and turns absent objects, failed links and failed
 * state changes into errors that keep their cause.
 */
#include "engine/src/main/pipeline_helpers.hpp"

namespace tandor::engine {

GstPtr<GstPad> get_static_pad(GstElement* element, std::string_view name) {
  // The name need not be zero-terminated where it comes from.
  std::string terminated(name);
  return adopt(gst_element_get_static_pad(element, terminated.c_str()));
}

Result<GstPtr<GstElement>> require_named_encoder(GstPtr<GstElement> encoder) {
  return require_element(std::move(encoder), "capture chain has no named encoder");
}

Result<GstPtr<GstElement>> capture_chain_build_error(GstElement* built, GError* error) {
  // Both raw pointers get an owner before any return. The parser can hand back a partial element
  // together with an error, so the error is tested first and the element is then released.
  GErrorPtr owned(error);
  GstPtr<GstElement> element(built);
  if (owned) return fail(Error("failed to build capture chain").caused_by(Error(owned->message)));
  if (!element) return fail("failed to build capture chain");
  return element;
}

Status capture_sink_link_error(Status linked) {
  if (!linked) return fail(Error("failed to link capture chain to file sink").caused_by(linked.error()));
  return {};
}

std::optional<Error> stop_pipeline(std::optional<Error> ended_with, GstElement* pipeline) {
  // Results other than FAILURE, asynchronous changes included, pass `ended_with` through, empty or
  // not.
  if (gst_element_set_state(pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE) return ended_with;
  Error stop_error{std::string(kStateChangeError)};
  if (!ended_with) return stop_error;
  return join_errors(*ended_with, stop_error);
}

}  // namespace tandor::engine
