# `tandor preview`: the viewer window and overlay on a synthetic stream.
tandor_library(tandor_engine_preview
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/preview/joining_demo.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/preview/preview_pipeline.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/preview/preview_command.cpp
  DEPS tandor_viewer_receive tandor_viewer_window tandor_engine_record tandor_cli tandor_common fmt::fmt PkgConfig::GST)

tandor_test(engine_preview_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview/preview_test.cpp
  DEPS tandor_engine_preview
  LABELS unit)

tandor_test(engine_preview_pipeline_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview/preview_pipeline_test.cpp
  DEPS tandor_engine_preview tandor_x11_test_support
  LABELS "x11;media")
set_tests_properties(engine_preview_pipeline_tests PROPERTIES RESOURCE_LOCK x_server)

# The harness as a program on a private X server; it leaves screenshots in build/<preset>/preview-screenshots.
find_package(PNG REQUIRED)
tandor_test(engine_preview_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview/preview_x11_test.cpp
  DEPS tandor_x11_test_support tandor_test_support PNG::PNG
  LABELS "x11;e2e")
set_tests_properties(engine_preview_x11_tests PROPERTIES RESOURCE_LOCK x_server)
# Preloaded by a test to make GStreamer's start-up fail.
add_library(tandor_gst_init_failure SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview/gst_init_failure.cpp)
target_link_libraries(tandor_gst_init_failure PRIVATE PkgConfig::GST)
set_target_properties(tandor_gst_init_failure PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
tandor_warnings(tandor_gst_init_failure)
target_compile_definitions(engine_preview_x11_tests PRIVATE
  TANDOR_GST_INIT_FAILURE="$<TARGET_FILE:tandor_gst_init_failure>")
add_dependencies(engine_preview_x11_tests tandor_gst_init_failure tandor)
