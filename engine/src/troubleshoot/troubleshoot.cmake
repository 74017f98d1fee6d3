# `troubleshoot`: the report and the five local checks, and the command that joins them with the
# network checks.
tandor_library(tandor_troubleshoot_checks
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/troubleshoot/local_checks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/troubleshoot/troubleshoot_report.cpp
  DEPS tandor_engine_media tandor_platform_x11 tandor_json tandor_common fmt::fmt PkgConfig::GST)

tandor_library(tandor_engine_troubleshoot
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/troubleshoot/troubleshoot_command.cpp
  DEPS tandor_network_diagnostics tandor_troubleshoot_checks tandor_engine_firewall tandor_async tandor_common)

tandor_test(engine_troubleshoot_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/troubleshoot/troubleshoot_report_test.cpp
  DEPS tandor_troubleshoot_checks)

# The built program against a real relay and the test's own servers; run inside tools/in-test-netns.
tandor_test(engine_troubleshoot_process_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/troubleshoot/troubleshoot_process_test.cpp
  DEPS tandor_engine_firewall tandor_x11_test_support tandor_test_support
  LABELS e2e)
add_dependencies(engine_troubleshoot_process_tests tandor)
