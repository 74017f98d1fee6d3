# The viewer overlay's shared state: geometry, sound and window controls, the watcher roster and
# the controls' fade clock.
tandor_library(tandor_overlay_state
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/overlay_state.cpp
  DEPS tandor_signal_message tandor_common)

tandor_test(engine_overlay_state_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/overlay_state_test.cpp
  DEPS tandor_overlay_state
  LABELS unit)
