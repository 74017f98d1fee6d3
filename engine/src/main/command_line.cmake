# Decimal numbers as the command line reads them, below the media code that reads them too.
tandor_library(tandor_number_syntax
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/syntax/number_syntax.cpp
  DEPS tandor_common)

tandor_library(tandor_cli
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/command_enums.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/arg_matches.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/argv_matcher.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cli_help.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/enum_values.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/option_specs.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/record_readers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/value_syntax.cpp
  DEPS tandor_number_syntax tandor_common)

tandor_test(cli_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_line_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_records_test.cpp
  DEPS tandor_cli
  LABELS unit)
