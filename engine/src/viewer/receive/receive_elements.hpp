#pragma once
// The element-by-element building of a receive branch behind a webrtcbin pad: each creation is
// timed into operation events, and the elements enter the pipeline while the pad is blocked,
// all of them or none.

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"

namespace tandor::engine::viewer {

// The label names the element in diagnostics only; the element keeps its generated name.
struct ReceiveElement {
  GstPtr<GstElement> element;
  std::string label;
  std::string factory;
};

// The element's static pad `name`, or nothing.
GstPtr<GstPad> static_pad(GstElement* element, const char* name);
// Counts the buffers at the element's pad `name` as `stage`; `missing` is the error without it.
Status probe_pad(GstElement* element, const char* name, std::string missing, MediaStage stage,
                 const std::shared_ptr<MediaProgressCounters>& progress);

// Tuning that only applies where the element has the property.
void set_bool_if_present(GstElement* element, const char* property, bool value);
void set_uint_if_present(GstElement* element, const char* property, std::uint32_t value);
void set_uint64_if_present(GstElement* element, const char* property, std::uint64_t value);
void set_int64_if_present(GstElement* element, const char* property, std::int64_t value);

struct ElementRequest {
  std::string_view label;
  std::string factory;
  std::optional<std::string> element_name{};
  // Context over the creation error; the creation error alone when empty.
  std::optional<std::string> failure{};
  std::function<void(GstElement*)> settings{};
};

// Creates the element, with its settings, inside an "element-create" operation pair.
Result<ReceiveElement> make_receive_element(std::string_view role, const ElementRequest& request);

// The text GStreamer's bindings give a refused pad link.
std::string pad_link_error_text(GstPadLinkReturn result);

// Links `pad` to the first element's "sink" pad.
GstPadLinkReturn link_rtp_pad(GstPad* pad, const std::vector<ReceiveElement>& elements);

struct ReceiveOperationNames {
  std::string_view link_elements;
  std::string_view link_pad;
  std::string_view remove_probe;
};

// Adds, links and syncs `elements` behind `pad` while the pad is blocked. On failure whatever
// was added is taken out again, last first, and the pad is left unlinked and unblocked.
Status add_receive_elements(GstElement* pipeline, GstPad* pad, std::vector<ReceiveElement>& elements,
                            std::string_view role, const ReceiveOperationNames& names);

}  // namespace tandor::engine::viewer
