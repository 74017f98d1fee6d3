# The viewer's connection stage tracker: forward-only joining stages, their diagnostics records
# and the wake-ups of the viewer window.
tandor_library(tandor_viewer_stage_tracker
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/stage_tracker.cpp
  DEPS tandor_connection_stages tandor_engine_webrtc tandor_media_diagnostics_writer tandor_json tandor_common)

tandor_test(engine_stage_tracker_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/stage_tracker_test.cpp
  DEPS tandor_viewer_stage_tracker tandor_media_log_test_support
  LABELS unit)
