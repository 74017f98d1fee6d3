# GET /presence: the long poll, and what its answers say. Paths are relative to relay/.
# The route answers with the server's response types and the server routes to it: CMake links the
# two static libraries as a cycle.
tandor_library(tandor_relay_presence
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/presence/presence_entry.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/presence/presence_load.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/presence/presence_query.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/presence/presence_route.cpp
  DEPS tandor_relay_server tandor_relay_friends tandor_relay_auth tandor_relay_signin tandor_json tandor_async
       tandor_common Boost::headers OpenSSL::Crypto)

tandor_test(relay_presence_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/presence_revision_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/presence_rooms_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/presence_route_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/presence_serve_test.cpp
  DEPS tandor_relay_presence tandor_relay_server tandor_fake_discord tandor_test_support
  LABELS relay)
# The end-to-end case runs the real `tandor serve`.
add_dependencies(relay_presence_tests tandor)
