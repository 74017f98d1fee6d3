# The relay's browser sign-in with Discord: /auth/start, /auth/callback and /auth/poll, the code
# exchange and the result page. Included from relay/CMakeLists.txt; paths are relative to relay/.
tandor_library(tandor_relay_signin
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/auth_routes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/discord_exchange.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/discord_http.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/discord_settings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/query.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/signin/result_page.cpp
  # tandor_relay_server and this library need each other: the router registers these routes, and
  # they answer with the server's response types.
  DEPS tandor_relay_server tandor_relay_auth tandor_relay_avatar tandor_net tandor_json tandor_async
       tandor_common fmt::fmt Boost::headers Boost::url OpenSSL::SSL OpenSSL::Crypto)

# A fake Discord on loopback for the sign-in tests.
tandor_library(tandor_fake_discord
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fake_discord.cpp
  DEPS tandor_test_support OpenSSL::Crypto)

tandor_test(relay_signin_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/discord_http_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/signin_attempts_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/signin_callback_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/signin_page_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/signin_serve_test.cpp
  DEPS tandor_relay_signin tandor_relay_server tandor_fake_discord tandor_test_support
  LABELS relay)
# The end-to-end case runs the real `tandor serve`.
add_dependencies(relay_signin_tests tandor)
