# The relay's usage meter and its per-minute stdout lines.
tandor_library(tandor_relay_usage
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/usage/usage_line.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/usage/meter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/usage/line_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/usage/minute_logger.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/usage/usage_switch.cpp
  DEPS tandor_json tandor_async tandor_common Boost::headers Threads::Threads)

tandor_test(relay_usage_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/usage_meter_test.cpp
  DEPS tandor_relay_usage
  LABELS unit)

# The relay's lines against a stdout that is closed or never read, and text from outside in them.
tandor_test(relay_output_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_output_test.cpp
  DEPS tandor_test_support tandor_common
  LABELS relay)
add_dependencies(relay_output_tests tandor)
