# The viewer window: its thread and message loop, X event handling, the connection surface it
# paints before video exists, and the pure rules behind them.
pkg_check_modules(TANDOR_VIEWER_WINDOW_LIBS REQUIRED IMPORTED_TARGET xfixes)

tandor_library(tandor_viewer_window
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/playback_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/surface_painting.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/surface_state.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/surface_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_channels.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_cleanup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_hit_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_placement.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_procedure.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/window_thread.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/window/x11_window.cpp
  DEPS tandor_viewer_stage_tracker tandor_viewer_placement tandor_overlay_draw tandor_overlay_state tandor_platform_x11 tandor_platform_desktop tandor_common
       PkgConfig::TANDOR_VIEWER_WINDOW_LIBS)
# The surface's scales and the controls' hit rectangles are fixed to the bit; no fused multiply-adds.
target_compile_options(tandor_viewer_window PRIVATE -ffp-contract=off)

# The rules without a display: surface stages and progress, hit testing, keys, the backdrop.
tandor_test(engine_viewer_window_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/surface_state_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/surface_painting_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/window_hit_test_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/window_lifecycle_test.cpp
  DEPS tandor_viewer_window
  LABELS unit)

# The window on a private X server, with and without a window manager.
tandor_test(engine_viewer_window_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/playback_window_x11_test.cpp
  DEPS tandor_viewer_window tandor_x11_test_support
  LABELS x11)
set_tests_properties(engine_viewer_window_x11_tests PROPERTIES RESOURCE_LOCK x_server)

# The overlay on real frames in the window on a private X server.
tandor_test(engine_overlay_window_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/window/overlay_window_x11_test.cpp
  DEPS tandor_viewer_receive tandor_viewer_window tandor_x11_test_support
  LABELS "x11;media")
set_tests_properties(engine_overlay_window_x11_tests PROPERTIES RESOURCE_LOCK x_server)
