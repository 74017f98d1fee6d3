/*
 * Wraps GStreamer calls so that callers get owned references and errors instead of raw pointers.
 * Raw results go into owning holders before any check, so early returns release them too. Stopping
 * a pipeline goes through the bounded state change, so an element that hangs cannot hold up the
 * caller for good.
 */
#include "engine/src/gst/pipeline_helpers.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "common/bounded_call.hpp"

namespace tandor::engine {

GstPtr<GstPad> get_static_pad(GstElement* element, std::string_view name) {
  // The name need not be zero-terminated where it comes from.
  std::string terminated(name);
  return adopt(gst_element_get_static_pad(element, terminated.c_str()));
}

Result<GstPtr<GstElement>> make_element(const char* factory, const char* name, std::string missing) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    return fail(Error(std::move(missing)).caused_by(Error(fmt::format("no element \"{}\" could be created", factory))));
  }
  // A new element carries a floating reference, which the first container would take over; sinking
  // it here makes the reference ours.
  return adopt(GST_ELEMENT(gst_object_ref_sink(element)));
}

Result<GstPtr<GstElement>> require_named_encoder(GstPtr<GstElement> encoder) {
  return require_element(std::move(encoder), "capture chain has no named encoder");
}

Result<GstPtr<GstElement>> capture_chain_build_error(GstElement* built, GError* error) {
  GErrorPtr owned(error);
  GstPtr<GstElement> element(built);
  // The error is tested first because the parser can return an element along with one; that
  // element is released here.
  if (owned) return fail(Error("failed to build capture chain").caused_by(Error(owned->message)));
  if (!element) return fail("failed to build capture chain");
  return element;
}

Status gstreamer_init_result(bool started, GError* error) {
  GErrorPtr owned(error);
  if (started) return {};
  return fail(owned ? owned->message : "GStreamer could not be initialised");
}

Status capture_sink_link_error(Status linked) {
  if (!linked) return fail(Error("failed to link capture chain to file sink").caused_by(linked.error()));
  return {};
}

std::optional<GstStateChangeReturn> set_state_within(GstElement* element, GstState state,
                                                     std::chrono::milliseconds limit) {
  // Shared with the worker, which may still store its result after this function has timed out and
  // returned.
  auto result = std::make_shared<std::atomic<GstStateChangeReturn>>(GST_STATE_CHANGE_FAILURE);
  BoundedCall change("state-change", [held = share(element), state, result] {
    result->store(gst_element_set_state(held.get(), state));
  });
  if (!change.wait_for(limit)) return std::nullopt;
  return result->load();
}

std::optional<Error> stop_pipeline(std::optional<Error> ended_with, GstElement* pipeline) {
  std::optional<GstStateChangeReturn> stopped = set_state_within(pipeline, GST_STATE_NULL, kStopLimit);
  // Every result but FAILURE counts as stopped, and the error that ended the run passes through
  // unchanged.
  if (stopped && *stopped != GST_STATE_CHANGE_FAILURE) return ended_with;
  Error stop_error = stopped ? Error{std::string(kStateChangeError)}
                             : Error{fmt::format("the pipeline did not stop within {} s",
                                                 std::chrono::duration_cast<std::chrono::seconds>(kStopLimit).count())};
  if (!ended_with) return stop_error;
  return join_errors(*ended_with, stop_error);
}

}  // namespace tandor::engine
