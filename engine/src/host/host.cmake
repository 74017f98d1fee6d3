# `tandor host`: the share session, one WebRTC branch per viewer, teardown and keyframe workers.
tandor_library(tandor_engine_host
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/host_command.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/host_session.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/host_status.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/host_viewer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/keyframe_gate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/keyframe_requests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/key_unit_waiver.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/startup_keyframes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/teardown_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/viewer_admission.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/viewer_branch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/host/viewer_names.cpp
  DEPS tandor_engine_webrtc tandor_media_monitor tandor_engine_capture tandor_engine_media
       tandor_media_diagnostics_writer tandor_engine tandor_signal_client tandor_platform_x11 tandor_async tandor_json
       tandor_common fmt::fmt PkgConfig::GST_VIDEO PkgConfig::GST)

set(host_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/host)

tandor_test(engine_host_tests
  SOURCES
    ${host_tests}/host_rules_test.cpp
    ${host_tests}/startup_keyframes_test.cpp
    ${host_tests}/viewer_start_test.cpp
    ${host_tests}/viewer_teardown_test.cpp
  DEPS tandor_engine_host tandor_key_frames_test_support
  LABELS unit)

# A viewer made of the engine's answer side, for the tests that share a window end to end.
tandor_library(tandor_test_viewer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/test_viewer.cpp
  DEPS tandor_engine_webrtc tandor_engine_media tandor_signal_client tandor_async PkgConfig::GST)

tandor_test(host_share_tests
  SOURCES ${host_tests}/host_share_test.cpp
  DEPS tandor_test_viewer tandor_x11_test_support tandor_test_support tandor_platform_x11
  LABELS "x11;e2e"
  TIMEOUT 300)
add_dependencies(host_share_tests tandor)
set_tests_properties(host_share_tests PROPERTIES RESOURCE_LOCK x_server)

# Debian's headless Chromium as a viewer, for the test beside it and the join benchmark.
tandor_library(tandor_browser_viewer_test_support
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/browser_viewer.cpp
  DEPS tandor_test_support tandor_json tandor_common)

# The host watched by Debian's headless Chromium through the real relay.
tandor_test(browser_viewer_tests
  SOURCES ${host_tests}/browser_viewer_test.cpp
  DEPS tandor_browser_viewer_test_support tandor_x11_test_support tandor_test_support tandor_platform_x11 tandor_json tandor_common
  LABELS "x11;e2e"
  TIMEOUT 180)
add_dependencies(browser_viewer_tests tandor)
set_tests_properties(browser_viewer_tests PROPERTIES RESOURCE_LOCK x_server)
