/*
 * Sends end-of-stream through a bounded call and, when that has not returned in time, pushes flush
 * starts out of the sources so that the waiting send can get through. The result tells the caller
 * which of these happened, and with it whether a drain of the bus can still see the stream end.
 */
#include "engine/src/record/end_of_stream.hpp"

#include "common/bounded_call.hpp"
#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine {
namespace {

void flush_pads_of(GstElement* element) {
  GstIterator* pads = gst_element_iterate_src_pads(element);
  gst_iterator_foreach(
      pads, [](const GValue* item, gpointer) { gst_pad_push_event(GST_PAD(g_value_get_object(item)), gst_event_new_flush_start()); },
      nullptr);
  gst_iterator_free(pads);
}

}  // namespace

void flush_source_outputs(GstBin* bin) {
  GstIterator* elements = gst_bin_iterate_recurse(bin);
  auto flush_if_source = [](const GValue* item, gpointer) {
    auto* element = GST_ELEMENT(g_value_get_object(item));
    // Bins are passed over because the recursion visits their children anyway, and GStreamer sets
    // the source flag on a bin that contains a source.
    if (GST_IS_BIN(element) || !GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE)) return;
    flush_pads_of(element);
  };
  // A bin that changed meanwhile is walked again; a second flush start does no harm.
  while (gst_iterator_foreach(elements, flush_if_source, nullptr) == GST_ITERATOR_RESYNC) gst_iterator_resync(elements);
  gst_iterator_free(elements);
}

EndOfStream send_end_of_stream(GstElement* pipeline) {
  // The lambda keeps its own hold on the pipeline, since a stuck send can outlive this function.
  BoundedCall send("end-of-stream", [held = share(pipeline)] { gst_element_send_event(held.get(), gst_event_new_eos()); });
  if (send.wait_for(kEndOfStreamSendLimit)) return EndOfStream::Sent;
  flush_source_outputs(GST_BIN(pipeline));
  return send.wait_for(kEndOfStreamFlushLimit) ? EndOfStream::Flushed : EndOfStream::Stuck;
}

}  // namespace tandor::engine
