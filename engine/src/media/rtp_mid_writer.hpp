#pragma once
// The MID header extension for a stream payloaded once and sent to several peers (the host's
// sound goes through one Opus payloader into a tee): each peer's branch writes the MID that its
// own media line negotiated into its own copy of every packet. A BUNDLE receiver routes packets by
// MID, and one that finds none on a line's packets drops them.

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tandor::engine {

// Empty until the peer's offer is installed.
class MidSlot {
 public:
  void set(std::string mid);
  std::string get() const;

 private:
  mutable std::mutex mutex_;
  std::string mid_;
};

// Adds the one-byte MID extension (id `kMidExtensionId`) with `mid` to the packet, making the
// buffer writable first (a copy when it is shared). False, with the packet unchanged, when it is
// not RTP or `mid` does not fit a one-byte extension (1 to 16 bytes).
bool write_mid(GstBuffer** packet, std::string_view mid);

// Writes the slot's MID into every packet that leaves `pad`; packets pass as they are while the
// slot is empty. Returns the probe id, 0 when the pad refused the probe.
gulong install_mid_writer(GstPad* pad, std::shared_ptr<MidSlot> slot);

}  // namespace tandor::engine
