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

tandor_test(relay_fault_sockets_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_sockets_test.cpp
  DEPS tandor_fault_support
  LABELS relay)
add_dependencies(relay_fault_sockets_tests tandor)

tandor_test(relay_fault_output_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_output_test.cpp
  DEPS tandor_fault_support
  LABELS relay)
add_dependencies(relay_fault_output_tests tandor)

tandor_test(relay_fault_queues_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_queues_test.cpp
  DEPS tandor_fault_support
  LABELS relay)
add_dependencies(relay_fault_queues_tests tandor)

tandor_test(relay_fault_guessing_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_guessing_test.cpp
  DEPS tandor_fault_support tandor_fake_discord
  LABELS relay)
add_dependencies(relay_fault_guessing_tests tandor)

tandor_test(relay_fault_bodies_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_bodies_test.cpp
  DEPS tandor_fault_support tandor_fake_discord tandor_azurite_support
  LABELS relay)
add_dependencies(relay_fault_bodies_tests tandor)
