# The relay server behind `tandor serve`: start-up, routing, WebSocket admission, connections,
# rooms, the signalling loop and the roster fan-out. Paths are relative to relay/.
tandor_library(tandor_relay_server
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/outgoing_frame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/outbox.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/peer_handle.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/room_table.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/peer_loop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/room_membership.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/rooms/socket_deadlines.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/roster/fan_out.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/profile/display_name.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/profile/profile_sharing.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/environment.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/relay_limits.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/address_budget.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/trusted_proxies.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/http_response.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/request_body.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/router.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/websocket_admission.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/websocket_frames.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/socket_poller.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/socket_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/socket_reader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/connection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/socket_options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/descriptor_limit.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/accept_loop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/websocket_upgrade.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/http_session.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/listener.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server/relay_server.cpp
  DEPS tandor_signal_message tandor_relay_auth tandor_relay_usage tandor_relay_diagnostics tandor_relay_storage tandor_relay_friends tandor_relay_signin tandor_relay_presence tandor_relay_avatar tandor_async tandor_common
       fmt::fmt Boost::headers)

tandor_test(relay_server_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_rooms_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_router_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_serve_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_http_limits_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_accept_test.cpp
  DEPS tandor_relay_server tandor_test_support
  LABELS relay)
add_dependencies(relay_server_tests tandor)

# The relay's own WebSocket framing, its rules alone and against the real `tandor serve`.
tandor_test(relay_websocket_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_websocket_test.cpp
  DEPS tandor_relay_server tandor_fault_support tandor_test_support
  LABELS relay)
add_dependencies(relay_websocket_tests tandor)

tandor_test(relay_limits_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_limits_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/trusted_proxies_test.cpp
  DEPS tandor_relay_server
  LABELS unit relay)
