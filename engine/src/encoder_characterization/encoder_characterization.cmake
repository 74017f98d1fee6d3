# `characterize-bitrate` and its worker: the test pipeline's probes, bus reader and phases, the
# verdict, the report, and the parent that runs one worker per encoder.
tandor_library(tandor_encoder_characterization
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/bitrate_verdict.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/characterization_bus.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/characterization_report.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/characterization_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/characterize_command.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/phase_runner.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/encoder_characterization/stage_progress.cpp
  DEPS tandor_engine_capture tandor_platform_process tandor_json tandor_common fmt::fmt PkgConfig::GST)

tandor_test(engine_encoder_characterization_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/encoder_characterization/bitrate_verdict_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/encoder_characterization/characterization_blocks_test.cpp
  DEPS tandor_encoder_characterization tandor_engine tandor_test_support
  LABELS "unit;media")

# Two real workers encoding 1080p60 for about 16 s each.
tandor_test(engine_characterize_process_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/encoder_characterization/characterize_process_test.cpp
  DEPS tandor_encoder_characterization tandor_json tandor_test_support
  LABELS "e2e;slow"
  TIMEOUT 180)
add_dependencies(engine_characterize_process_tests tandor)
