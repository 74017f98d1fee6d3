tandor_library(tandor_cli
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/command_line.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/option_values.cpp
  DEPS tandor_common)

tandor_test(cli_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_line_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/option_values_test.cpp
  DEPS tandor_cli
  LABELS unit)
