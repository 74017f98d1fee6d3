# The relay's Azure Table and Blob clients and the durable copy of sign-in sessions, and the test
# helper that runs the storage emulator. Included from relay/CMakeLists.txt; paths are relative
# to relay/.

tandor_library(tandor_relay_storage
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/blob_client.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/endpoint.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/session_rows.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/shared_key.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/table_client.cpp
  DEPS tandor_relay_auth tandor_net tandor_json tandor_common fmt::fmt Boost::headers Boost::url
       OpenSSL::Crypto)

tandor_library(tandor_azurite_support
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/azurite.cpp
  DEPS tandor_relay_storage tandor_common fmt::fmt)
target_compile_definitions(tandor_azurite_support PRIVATE
  TANDOR_AZURITE_PROGRAM="${PROJECT_SOURCE_DIR}/tools/node/node_modules/.bin/azurite")

tandor_test(relay_storage_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_signing_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_config_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_entity_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_http_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_azurite_test.cpp
  DEPS tandor_relay_storage tandor_azurite_support tandor_test_support tandor_async
  LABELS relay storage)
