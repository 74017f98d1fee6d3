# Firewall inspection and repair: the built-in firewall script, its runner, the verdicts and
# `repair-network`.
set(TANDOR_FIREWALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/firewall_script.ps1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TANDOR_FIREWALL_SCRIPT_FILE})
file(READ ${TANDOR_FIREWALL_SCRIPT_FILE} TANDOR_FIREWALL_SCRIPT)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/firewall_script.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/firewall_script.cpp @ONLY)

tandor_library(tandor_engine_firewall
  SOURCES
    ${CMAKE_CURRENT_BINARY_DIR}/generated/firewall_script.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/firewall_facts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/firewall_inspection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/firewall_verdict.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/repair_network.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/firewall/script_runner.cpp
  DEPS tandor_platform_process tandor_json tandor_common fmt::fmt PkgConfig::GST)

# Real child processes, with /bin/sh as the script's interpreter.
tandor_test(engine_firewall_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/firewall/firewall_verdict_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/firewall/repair_network_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/firewall/script_runner_test.cpp
  DEPS tandor_engine_firewall tandor_network_diagnostics tandor_test_support
  LABELS "unit;process")
