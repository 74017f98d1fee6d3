#pragma once
// Small GStreamer steps shared by the media commands: missing objects and failed steps become
// errors with fixed texts, and stopping a pipeline never loses the error that ended the run.

#include <gst/gst.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine {

// The element's static pad `name`, or nothing.
GstPtr<GstPad> get_static_pad(GstElement* element, std::string_view name);

// The object when present, else an error whose whole text is `message`.
template <class T>
Result<GstPtr<T>> require_element(GstPtr<T> object, std::string message) {
  if (!object) return fail(std::move(message));
  return object;
}

// A new element of `factory` (named `name` unless null), or the error `missing` over the cause.
Result<GstPtr<GstElement>> make_element(const char* factory, const char* name, std::string missing);

Result<GstPtr<GstElement>> require_named_encoder(GstPtr<GstElement> encoder);

// Turns the outcome of parsing the capture description into the element or
// "failed to build capture chain" over the parser's error.
Result<GstPtr<GstElement>> capture_chain_build_error(GstElement* built, GError* error);

Status capture_sink_link_error(Status linked);

// The outcome of gst_init_check: GStreamer's own message when it failed (taking `error`).
Status gstreamer_init_result(bool started, GError* error);

// How long the change of a stopping pipeline to NULL is waited for.
inline constexpr std::chrono::milliseconds kStopLimit{2000};

// Changes `element` to `state` on a thread of its own and waits at most `limit`: the change's
// result, or nothing when it had not returned by then (it then finishes by itself, holding its
// own reference to the element).
std::optional<GstStateChangeReturn> set_state_within(GstElement* element, GstState state,
                                                     std::chrono::milliseconds limit);

// Sets the pipeline to NULL, waiting at most `kStopLimit`. A failed change is reported, and so is
// one that did not return in time ("the pipeline did not stop within 2 s"), joined after
// `ended_with` if any.
std::optional<Error> stop_pipeline(std::optional<Error> ended_with, GstElement* pipeline);

// The error the bindings report for a failed state change.
inline constexpr std::string_view kStateChangeError = "Element failed to change its state";

}  // namespace tandor::engine
