# Media diagnostics measured on the pipelines: stage probes, operation records, WebRTC
# statistics and the per-connection media monitor.
tandor_library(tandor_media_monitor
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/media_monitor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/operation_events.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/stage_probes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/webrtc_stats.cpp
  DEPS tandor_engine_media tandor_media_diagnostics_writer tandor_json tandor_common fmt::fmt PkgConfig::GST
       PkgConfig::GST_WEBRTC)

tandor_test(engine_media_monitor_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/media_monitor_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/operation_events_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/stage_probes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/webrtc_stats_test.cpp
  DEPS tandor_media_monitor tandor_media_log_test_support tandor_viewer_window tandor_x11_test_support
  LABELS "unit;media;x11")
set_tests_properties(engine_media_monitor_tests PROPERTIES RESOURCE_LOCK x_server)
