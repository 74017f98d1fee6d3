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
