# The network half of `troubleshoot`: the relay handshake, the STUN probe, the ICE gathering probe
# and the firewall check.
tandor_library(tandor_network_diagnostics
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/network_diagnostics/ice_probe.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/network_diagnostics/network_checks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/network_diagnostics/stun_message.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/network_diagnostics/stun_probe.cpp
  DEPS tandor_troubleshoot_checks tandor_engine_firewall tandor_engine_webrtc tandor_engine_media tandor_signal_client tandor_async tandor_json
       tandor_common fmt::fmt PkgConfig::GST PkgConfig::GST_WEBRTC)

# Real sockets and webrtcbins: run inside tools/in-test-netns.
tandor_test(engine_network_diagnostics_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/network_diagnostics/ice_probe_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/network_diagnostics/network_checks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/network_diagnostics/stun_probe_test.cpp
  DEPS tandor_network_diagnostics tandor_test_support
  LABELS "unit;media")
