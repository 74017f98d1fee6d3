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
