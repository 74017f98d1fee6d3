# The viewer's playout timing correction: one shared offset for the sinks of a receive pipeline.
tandor_library(tandor_viewer_playout
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/playout_sync.cpp
  DEPS tandor_media_diagnostics_writer tandor_json tandor_common PkgConfig::GST PkgConfig::GST_BASE)

tandor_test(engine_playout_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/playout_sync_test.cpp
  DEPS tandor_viewer_playout tandor_media_log_test_support
  LABELS unit)
