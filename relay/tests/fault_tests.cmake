# The fault suite: the real `tandor serve` against silent, slow and hostile clients, with its
# deadlines shortened through TANDOR_RELAY_LIMITS. Paths are relative to relay/.
tandor_library(tandor_fault_support
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/support/test_sockets.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/websocket_test_client.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/relay_signalling.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/health_watch.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/process_figures.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/piped_relay.cpp
  DEPS tandor_test_support tandor_signal_message)

# One test program of the suite: tests/fault_<theme>_test.cpp against the built `tandor`.
function(tandor_fault_test theme)
  tandor_test(relay_fault_${theme}_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_${theme}_test.cpp
    DEPS tandor_fault_support ${ARGN}
    LABELS relay
    TIMEOUT 300)
  add_dependencies(relay_fault_${theme}_tests tandor)
endfunction()

tandor_fault_test(sockets)
tandor_fault_test(output)
tandor_fault_test(queues)
tandor_fault_test(guessing tandor_fake_discord)
tandor_fault_test(bodies tandor_fake_discord tandor_azurite_support)
tandor_fault_test(proxy tandor_nginx_proxy_support tandor_fake_discord)
