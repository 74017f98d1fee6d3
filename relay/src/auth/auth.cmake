# The relay's sign-in code that needs no HTTP server: tokens and share codes, the session store,
# and Bearer authentication of requests.
tandor_library(tandor_relay_auth
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/auth/tokens.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/auth/session_store.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/auth/request_auth.cpp
  DEPS tandor_common tandor_json tandor_async OpenSSL::Crypto)

tandor_test(relay_auth_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_auth_test.cpp
  DEPS tandor_relay_auth
  LABELS unit relay)
