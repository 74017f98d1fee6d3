# The viewer overlay's shared state: geometry, sound and window controls, the watcher roster and
# the controls' fade clock.
tandor_library(tandor_overlay_state
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/overlay_state.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/state/overlay_tween.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/state/overlay_frame_key.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/surface/stage_texts.cpp
  DEPS tandor_connection_stages tandor_signal_message tandor_common fmt::fmt)

# Drawing into premultiplied pixmaps: paths, fills and strokes on Cairo, text on FreeType, icons
# through librsvg, the connection surface and the layers of the controls.
pkg_check_modules(TANDOR_OVERLAY_DRAW_LIBS REQUIRED IMPORTED_TARGET cairo freetype2 librsvg-2.0 glib-2.0)
tandor_library(tandor_overlay_draw
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/raster/pixmap.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/raster/overlay_path.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/raster/drawing.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/text/overlay_fonts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/text/overlay_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/icons/overlay_icons.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/surface/connection_surface.cpp
  DEPS tandor_overlay_state tandor_common fmt::fmt PkgConfig::TANDOR_OVERLAY_DRAW_LIBS)
# Layout and easing results are fixed to the bit; no fused multiply-adds.
target_compile_options(tandor_overlay_draw PRIVATE -ffp-contract=off)
target_compile_options(tandor_overlay_state PRIVATE -ffp-contract=off)

# The controls composition and the hand-over from the connection surface, as GStreamer overlay
# rectangles.
tandor_library(tandor_overlay_compose
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/overlay_rectangles.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/composition_layout.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/status_pill.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/edge_shade.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/watcher_panel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/control_animations.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/overlay_buttons.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/compose_overlay.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/surface_handover.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/composition_blend.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/composition/yuv_blend.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/draw/idle_redraw.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/draw/overlay_caps.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/draw/overlay_frame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay/draw/sink_blend.cpp
  DEPS tandor_overlay_draw tandor_overlay_state tandor_common fmt::fmt PkgConfig::GST_VIDEO PkgConfig::GST)
target_compile_options(tandor_overlay_compose PRIVATE -ffp-contract=off)

tandor_test(engine_overlay_state_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/overlay_state_test.cpp
  DEPS tandor_overlay_state
  LABELS unit)

tandor_test(engine_overlay_draw_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/drawing_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/connection_surface_test.cpp
  DEPS tandor_overlay_draw
  LABELS unit)

# The faces from a folder of variable fonts the test writes; its own process, as faces load once.
tandor_test(engine_overlay_font_weight_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/font_weight_test.cpp
  DEPS tandor_overlay_draw tandor_test_support
  LABELS unit)

tandor_test(engine_overlay_compose_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/compose_overlay_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/surface_handover_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/composition_blend_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/held_buffer_cache_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/overlay_draw_path_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/gst_environment.cpp
  DEPS tandor_overlay_compose
  LABELS unit)
