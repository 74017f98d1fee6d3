/*
 * Stamps a MID into RTP packets from a pad probe. The value may be set while the probe reads it on
 * the thread that pushes data, so the slot's mutex guards the string. A probe call takes one copy
 * of the value, runs a single packet or a whole buffer list through write_mid, and hands the
 * possibly replaced data back to the pad.
 */
#include "engine/src/media/rtp_mid_writer.hpp"

#include <gst/rtp/rtp.h>

#include "engine/src/media/rtp_payload.hpp"

namespace tandor::engine {

void MidSlot::set(std::string mid) {
  std::lock_guard lock(mutex_);
  mid_ = std::move(mid);
}

std::string MidSlot::get() const {
  std::lock_guard lock(mutex_);
  return mid_;
}

bool write_mid(GstBuffer** packet, std::string_view mid) {
  if (mid.empty() || mid.size() > 16) return false;
  // This read-only trial mapping turns away a buffer that is not RTP before
  // gst_buffer_make_writable can copy it.
  GstRTPBuffer check = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(*packet, GST_MAP_READ, &check)) return false;
  gst_rtp_buffer_unmap(&check);
  *packet = gst_buffer_make_writable(*packet);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(*packet, GST_MAP_READWRITE, &rtp)) return false;
  bool written = gst_rtp_buffer_add_extension_onebyte_header(&rtp, kMidExtensionId, mid.data(),
                                                             static_cast<guint>(mid.size())) != 0;
  gst_rtp_buffer_unmap(&rtp);
  return written;
}

namespace {

GstPadProbeReturn write_slot_mid(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const std::string mid = (*static_cast<std::shared_ptr<MidSlot>*>(data))->get();
  if (mid.empty()) return GST_PAD_PROBE_OK;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* packet = GST_PAD_PROBE_INFO_BUFFER(info);
    write_mid(&packet, mid);
    // write_mid may have given up the old reference for a new buffer, so the pointer goes back
    // even when it returned false.
    GST_PAD_PROBE_INFO_DATA(info) = packet;
    return GST_PAD_PROBE_OK;
  }
  GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  gst_buffer_list_foreach(
      list,
      [](GstBuffer** packet, guint, gpointer value) -> gboolean {
        write_mid(packet, *static_cast<const std::string*>(value));
        return TRUE;
      },
      const_cast<std::string*>(&mid));
  GST_PAD_PROBE_INFO_DATA(info) = list;
  return GST_PAD_PROBE_OK;
}

void release_slot(gpointer data) { delete static_cast<std::shared_ptr<MidSlot>*>(data); }

}  // namespace

gulong install_mid_writer(GstPad* pad, std::shared_ptr<MidSlot> slot) {
  auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
  // The heap-held shared pointer keeps the slot alive until GStreamer drops the probe and calls
  // release_slot.
  return gst_pad_add_probe(pad, mask, write_slot_mid, new std::shared_ptr<MidSlot>(std::move(slot)), release_slot);
}

}  // namespace tandor::engine
