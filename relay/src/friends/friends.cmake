# The relay's friends graph: its storage (table or memory), the friend query and actions, the
# per-account request limiter and the /friends routes. Paths are relative to relay/.
# The routes use the server's response builders, and the server routes to them: CMake links the
# two static libraries as a cycle.
tandor_library(tandor_relay_friends
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/records.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/social_store.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/friend_query.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/friend_actions.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/request_limiter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/change_body.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/friends_routes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/friends/table_friendships.cpp
  DEPS tandor_relay_auth tandor_relay_server tandor_relay_storage tandor_json tandor_async tandor_common Boost::headers)

tandor_test(relay_friends_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/friends_storage_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/friends_actions_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/friends_routes_test.cpp
  DEPS tandor_relay_friends
  LABELS unit relay)

# Through the real `tandor serve`.
tandor_test(relay_friends_serve_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/friends_serve_test.cpp
  DEPS tandor_test_support
  LABELS relay)
add_dependencies(relay_friends_serve_tests tandor)
