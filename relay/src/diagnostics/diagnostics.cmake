# The relay's troubleshooting report uploads. Paths are relative to relay/.
tandor_library(tandor_relay_diagnostics
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/diagnostics/upload_request.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/diagnostics/upload_diagnostics.cpp
  DEPS tandor_relay_server tandor_relay_storage tandor_relay_auth tandor_json tandor_async tandor_common Boost::headers)

tandor_test(relay_diagnostics_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/diagnostics_upload_test.cpp
  DEPS tandor_relay_diagnostics tandor_azurite_support
  LABELS relay)
