/*
 * Creates receive elements and splices a finished list of them into a running pipeline behind a
 * new RTP pad. The splice blocks the pad, adds the elements, links them, links the pad and brings
 * them to the pipeline's state, then lifts the block; the first failing step undoes the earlier
 * ones. Without the block, data could reach elements that are not active yet, and the flow error
 * would go back upstream. Creation and each splice step run through timed_operation under the
 * caller's role.
 */
#include "engine/src/viewer/receive/receive_elements.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media_diagnostics/operation_events.hpp"

namespace tandor::engine::viewer {

namespace {

// Skips a property the element does not have, where GObject would print a warning. The value is
// unset either way, so a caller must not use it again. A GValue also carries its type, which
// spares callers from matching the exact argument width that g_object_set expects.
void set_if_present(GstElement* element, const char* property, GValue* value) {
  if (has_property(G_OBJECT(element), property)) g_object_set_property(G_OBJECT(element), property, value);
  g_value_unset(value);
}

}  // namespace

GstPtr<GstPad> static_pad(GstElement* element, const char* name) {
  return adopt(gst_element_get_static_pad(element, name));
}

void set_bool_if_present(GstElement* element, const char* property, bool value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_BOOLEAN);
  g_value_set_boolean(&v, value ? TRUE : FALSE);
  set_if_present(element, property, &v);
}

void set_uint_if_present(GstElement* element, const char* property, std::uint32_t value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_UINT);
  g_value_set_uint(&v, value);
  set_if_present(element, property, &v);
}

void set_uint64_if_present(GstElement* element, const char* property, std::uint64_t value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_UINT64);
  g_value_set_uint64(&v, value);
  set_if_present(element, property, &v);
}

void set_int64_if_present(GstElement* element, const char* property, std::int64_t value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_INT64);
  g_value_set_int64(&v, value);
  set_if_present(element, property, &v);
}

namespace {

// A new element has a floating reference. Sinking it makes this the owner, so the later
// gst_bin_add takes a reference of its own and the element outlives its removal from the pipeline.
// Settings are applied here, before the element has left NULL. Without an element name GStreamer
// generates one.
Result<GstPtr<GstElement>> create_element(const ElementRequest& request) {
  GstPtr<GstElementFactory> factory = adopt(gst_element_factory_find(request.factory.c_str()));
  if (!factory) return fail(fmt::format("Failed to find element factory with name '{}'", request.factory));
  const char* name = request.element_name ? request.element_name->c_str() : nullptr;
  GstElement* made = gst_element_factory_create(factory.get(), name);
  if (made == nullptr) return fail(fmt::format("Failed to create element from factory name '{}'", request.factory));
  GstPtr<GstElement> element = adopt(GST_ELEMENT(gst_object_ref_sink(made)));
  if (request.settings) request.settings(element.get());
  return element;
}

}  // namespace

// A request may carry a failure text, which is then added as context to the creation error;
// otherwise the error is passed on as it is.
Result<ReceiveElement> make_receive_element(std::string_view role, const ElementRequest& request) {
  OperationPayload what{.operation = "element-create", .element = std::string(request.label),
                        .factory = request.factory};
  Result<GstPtr<GstElement>> created = timed_operation(role, what, [&] { return create_element(request); });
  if (!created) {
    if (request.failure) return fail(std::move(created.error()).context(*request.failure));
    return fail(std::move(created.error()));
  }
  return ReceiveElement{std::move(*created), std::string(request.label), request.factory};
}

std::string pad_link_error_text(GstPadLinkReturn result) {
  switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY: return "Pads have no common grandparent";
    case GST_PAD_LINK_WAS_LINKED: return "Pad was already linked";
    case GST_PAD_LINK_WRONG_DIRECTION: return "Pads have wrong direction";
    case GST_PAD_LINK_NOFORMAT: return "Pads do not have common format";
    case GST_PAD_LINK_NOSCHED: return "Pads cannot cooperate in scheduling";
    default: return "Refused for some other reason";
  }
}

// An empty list or a missing sink pad is reported as REFUSED, which pad_link_error_text turns into
// "Refused for some other reason".
GstPadLinkReturn link_rtp_pad(GstPad* pad, const std::vector<ReceiveElement>& elements) {
  if (elements.empty()) return GST_PAD_LINK_REFUSED;
  GstPtr<GstPad> sink = static_pad(elements.front().element.get(), "sink");
  if (!sink) return GST_PAD_LINK_REFUSED;
  return gst_pad_link(pad, sink.get());
}

namespace {

// Keeps the pad blocked while the branch is half built.
GstPadProbeReturn hold_blocked(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }

constexpr auto kBlockMask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM);

// State of one splice, living only inside add_receive_elements, so the pointers and references are
// borrowed. `block` is the probe id, 0 when no block is held. `added` counts the elements now in
// the pipeline, which are the first `added` entries of the list.
struct Build {
  GstElement* pipeline;
  GstPad* pad;
  std::vector<ReceiveElement>& elements;
  std::string_view role;
  const ReceiveOperationNames& names;
  const MediaDiagnosticsWriter* writer;
  gulong block = 0;
  std::size_t added = 0;
};

OperationPayload element_operation(std::string_view operation, const ReceiveElement& e) {
  return {.operation = std::string(operation), .element = e.label, .factory = e.factory};
}

// Clearing the id makes a second call do nothing, so the same probe is not removed twice.
void unblock(Build& build) {
  if (build.block == 0) return;
  timed_operation(build.writer, build.role, {.operation = std::string(build.names.remove_probe)}, [&] {
    gst_pad_remove_probe(build.pad, build.block);
    return true;
  });
  build.block = 0;
}

Status add_all(Build& build) {
  for (ReceiveElement& e : build.elements) {
    bool added = timed_operation(build.writer, build.role, element_operation("pipeline-add", e),
                                 [&] { return gst_bin_add(GST_BIN(build.pipeline), e.element.get()) == TRUE; });
    if (!added) return fail("Failed to add element");
    // Counted only after success. If the third element is refused, `added` is 2 and the rollback
    // removes entries 1 and 0, leaving the refused one alone.
    build.added += 1;
  }
  return {};
}

Status link_all(Build& build) {
  std::optional<std::pair<std::string, std::string>> refused;
  timed_operation(build.writer, build.role, {.operation = std::string(build.names.link_elements)}, [&] {
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. Six elements
    // give five links.
    for (std::size_t i = 0; i + 1 < build.elements.size(); ++i) {
      GstElement* from = build.elements[i].element.get();
      GstElement* to = build.elements[i + 1].element.get();
      if (!gst_element_link(from, to)) {
        // The names are copied out because the timed callback can only answer true or false.
        refused.emplace(GST_OBJECT_NAME(from), GST_OBJECT_NAME(to));
        return false;
      }
    }
    return true;
  });
  if (refused) return fail(fmt::format("Failed to link elements '{}' and '{}'", refused->first, refused->second));
  return {};
}

Status link_pad(Build& build) {
  GstPadLinkReturn result = GST_PAD_LINK_OK;
  timed_operation(build.writer, build.role, {.operation = std::string(build.names.link_pad)}, [&] {
    result = link_rtp_pad(build.pad, build.elements);
    return result == GST_PAD_LINK_OK;
  });
  if (result != GST_PAD_LINK_OK) return fail(pad_link_error_text(result));
  return {};
}

// Adding an element to a bin does not change its state, so without this step the new ones would
// stay in NULL while the pipeline plays.
Status sync_all(Build& build) {
  for (ReceiveElement& e : build.elements) {
    bool synced = timed_operation(build.writer, build.role, element_operation("sync-state-with-parent", e),
                                  [&] { return gst_element_sync_state_with_parent(e.element.get()) == TRUE; });
    if (!synced) return fail("Failed to sync state with parent");
  }
  return {};
}

// Works from any point of failure: unlinking a pad that was not linked has no effect, and only
// entries counted in `added` are removed, last one first. Each goes to NULL before it leaves the
// bin, because an element must not be freed in a higher state. The block is lifted last, so no
// data enters a branch being taken apart.
void roll_back(Build& build) {
  if (!build.elements.empty()) {
    if (GstPtr<GstPad> sink = static_pad(build.elements.front().element.get(), "sink"))
      gst_pad_unlink(build.pad, sink.get());
  }
  while (build.added > 0) {
    build.added -= 1;
    GstElement* element = build.elements[build.added].element.get();
    gst_element_set_state(element, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(build.pipeline), element);
  }
  unblock(build);
}

}  // namespace

Status add_receive_elements(GstElement* pipeline, GstPad* pad, std::vector<ReceiveElement>& elements,
                            std::string_view role, const ReceiveOperationNames& names) {
  // This local reference keeps the writer alive for the raw pointer stored in the build.
  std::shared_ptr<MediaDiagnosticsWriter> writer = get_media_diagnostics_writer();
  Build build{pipeline, pad, elements, role, names, writer.get()};
  build.block = gst_pad_add_probe(pad, kBlockMask, hold_blocked, nullptr, nullptr);
  Status built = add_all(build);
  // Each step runs only if the one before it succeeded, so `built` still holds the first error
  // when the rollback has finished.
  if (built) built = link_all(build);
  if (built) built = link_pad(build);
  if (built) built = sync_all(build);
  if (!built) {
    roll_back(build);
    return built;
  }
  unblock(build);
  return {};
}

// `missing` is the whole error text when the element has no such pad. The reference taken here is
// dropped on return; the element keeps its own to the pad.
Status probe_pad(GstElement* element, const char* name, std::string missing, MediaStage stage,
                 const std::shared_ptr<MediaProgressCounters>& progress) {
  GstPtr<GstPad> pad = static_pad(element, name);
  if (!pad) return fail(std::move(missing));
  install_stage_probe(pad.get(), stage, progress);
  return {};
}

}  // namespace tandor::engine::viewer
