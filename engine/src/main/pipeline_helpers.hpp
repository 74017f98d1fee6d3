#pragma once
// Small GStreamer steps shared by the media commands: missing objects and failed steps become
// errors with fixed texts, and stopping a pipeline never loses the error that ended the run.

#include <gst/gst.h>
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

// Sets the pipeline to NULL. A failed change is reported, joined after `ended_with` if any.
std::optional<Error> stop_pipeline(std::optional<Error> ended_with, GstElement* pipeline);

// The error the bindings report for a failed state change.
inline constexpr std::string_view kStateChangeError = "Element failed to change its state";

}  // namespace tandor::engine
