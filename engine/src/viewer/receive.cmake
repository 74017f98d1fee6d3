# The viewer's receive side: dispatch of incoming RTP pads, the video and audio receive chains,
# and the workers beside them.
tandor_library(tandor_viewer_receive
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/video_overlay.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/audio_receive_chain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/bounded_check.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/receive_dispatch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/receive_elements.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/receive_workers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/video_receive_chain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/receive/xvideo_scaling.cpp
  DEPS tandor_media_monitor tandor_viewer_playout tandor_viewer_stage_tracker tandor_overlay_compose tandor_overlay_state
       tandor_engine_webrtc tandor_engine_media tandor_media_diagnostics_writer tandor_json tandor_common fmt::fmt
       PkgConfig::GST PkgConfig::GST_VIDEO)

tandor_test(engine_viewer_receive_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_dispatch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_elements_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_workers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_test_support.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/video_overlay_test.cpp
  DEPS tandor_viewer_receive tandor_media_log_test_support
  LABELS "unit;media")

# The XVideo chain into a stand-in with xvimagesink's caps: no X server needed.
tandor_test(engine_viewer_xvideo_chain_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/xvideo_chain_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_test_support.cpp
  DEPS tandor_viewer_receive
  LABELS "unit;media")

# Real streams into the window on a private X server, into a file, and into a private sound server.
tandor_test(engine_viewer_receive_media_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_chains_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/receive/receive_test_support.cpp
  DEPS tandor_viewer_receive tandor_media_log_test_support tandor_x11_test_support tandor_test_support
  LABELS "x11;media"
  TIMEOUT 180)
set_tests_properties(engine_viewer_receive_media_tests PROPERTIES RESOURCE_LOCK x_server)
