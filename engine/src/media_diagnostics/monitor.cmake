# Media diagnostics measured on the pipelines: stage probes, operation records, WebRTC
# statistics and the per-connection media monitor.
pkg_check_modules(GST_MONITOR_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-webrtc-1.0>=1.22)

tandor_library(tandor_media_monitor
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/media_monitor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/operation_events.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/stage_probes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media_diagnostics/webrtc_stats.cpp
  DEPS tandor_engine_media tandor_media_diagnostics_writer tandor_json tandor_common fmt::fmt PkgConfig::GST
       PkgConfig::GST_MONITOR_WEBRTC)
# The webrtc library headers are marked unstable although their API has not changed in years.
target_compile_definitions(tandor_media_monitor PUBLIC GST_USE_UNSTABLE_API)

tandor_test(engine_media_monitor_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/media_monitor_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/operation_events_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/stage_probes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_diagnostics/webrtc_stats_test.cpp
  DEPS tandor_media_monitor tandor_media_log_test_support
  LABELS "unit;media")
