#pragma once
// The state words of the three webrtcbin state properties, and the lines printed on each change.
// The desktop client compares whole lines such as "[watch] ice: Connected".

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <string>
#include <string_view>

namespace tandor::engine::webrtc {

// GStreamer's names of the enumeration values; "__Unknown(n)" outside the enumerations.
std::string ice_connection_state_word(int state);
std::string peer_connection_state_word(int state);
std::string ice_gathering_state_word(int state);

std::string ice_state_line(std::string_view prefix, std::string_view word);
std::string peer_connection_line(std::string_view prefix, std::string_view word);
std::string gathering_line(std::string_view prefix, std::string_view word);

// Enables NACK when the transceiver's "kind" reads video.
void on_transceiver_kind_changed(GstWebRTCRTPTransceiver* transceiver);

// Runs on_transceiver_kind_changed on every change of the transceiver's "kind".
void watch_transceiver_kind(GstWebRTCRTPTransceiver* transceiver);

// Every video transceiver the element creates gets NACK, also when its kind becomes video later.
void on_new_transceiver(GstElement* webrtcbin);

}  // namespace tandor::engine::webrtc
