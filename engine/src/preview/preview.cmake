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

# The harness as a program on a private X server; it leaves screenshots in build/<preset>/preview-screenshots.
find_package(PNG REQUIRED)
tandor_test(engine_preview_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview/preview_x11_test.cpp
  DEPS tandor_x11_test_support tandor_test_support PNG::PNG
  LABELS "x11;e2e")
set_tests_properties(engine_preview_x11_tests PROPERTIES RESOURCE_LOCK x_server)
