# The WebRTC peer element shared by host, viewer and loopback: creation, negotiation chains,
# connection-state lines, ICE candidate events, and the pipeline bus watch.
tandor_library(tandor_engine_webrtc
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/bus_watch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/candidate_reach.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/connection_states.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/dtls_certificate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/ice_agent_settings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/ice_candidate_events.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/media_path_watch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/negotiation.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/peer_element.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/probe_negotiation.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/webrtc/warm_up.cpp
  DEPS tandor_engine_media tandor_media_diagnostics_writer tandor_signal_message tandor_async tandor_json
       tandor_common fmt::fmt PkgConfig::GST PkgConfig::GST_WEBRTC OpenSSL::Crypto)

tandor_test(engine_webrtc_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/bus_watch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/candidate_reach_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/ice_candidate_events_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/media_path_watch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/negotiation_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/peer_element_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/probe_negotiation_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/warm_up_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/webrtc_test_support.cpp
  DEPS tandor_engine_webrtc tandor_media_log_test_support OpenSSL::Crypto
  LABELS "unit;media"
  TIMEOUT 180)
