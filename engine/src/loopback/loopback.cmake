# `tandor loopback`: the host's send path into the viewer's receive path inside one pipeline.
tandor_library(tandor_engine_loopback
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/loopback/loopback_command.cpp
  DEPS tandor_viewer_receive tandor_viewer_window tandor_engine_record tandor_engine_capture tandor_engine_webrtc
       tandor_engine_media tandor_engine tandor_common fmt::fmt PkgConfig::GST)

tandor_test(loopback_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/loopback_x11_test.cpp
  DEPS tandor_decoded_frames_test_support tandor_x11_test_support tandor_test_support tandor_platform_x11 PkgConfig::GST
  LABELS "x11;e2e"
  TIMEOUT 300)
add_dependencies(loopback_x11_tests tandor)
set_tests_properties(loopback_x11_tests PROPERTIES RESOURCE_LOCK x_server)

tandor_test(loopback_offer_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/loopback/loopback_offer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/webrtc/webrtc_test_support.cpp
  DEPS tandor_engine_loopback tandor_media_log_test_support
  LABELS "media"
  TIMEOUT 120)
