# Viewer window placement, fitting to the video and full-screen bookkeeping: pure rectangle
# arithmetic that the window thread feeds with X11 facts.
tandor_library(tandor_viewer_placement
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/placement.cpp
  DEPS tandor_common)

tandor_test(engine_placement_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/placement_test.cpp
  DEPS tandor_viewer_placement
  LABELS unit)
