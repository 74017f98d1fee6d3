# The process's media diagnostics log: writer thread, line channel and event envelope.
tandor_library(tandor_media_diagnostics_writer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/line_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writer.cpp
  DEPS tandor_json tandor_common)

# Tests read the process's one log back through this (installed before the first test).
tandor_library(tandor_media_log_test_support
  SOURCES ${PROJECT_SOURCE_DIR}/engine/tests/support/media_log.cpp
  DEPS tandor_media_diagnostics_writer tandor_json GTest::gtest PkgConfig::GST)
