# Viewer avatars of the relay: preparation and downloads.
# Included from relay/CMakeLists.txt; paths are relative to relay/.

find_package(PNG REQUIRED)

tandor_library(tandor_relay_avatar
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/avatar_download.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/avatar_prepare.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/avatar_url.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/cdn_origin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/png_decode.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/avatar/tent_resize.cpp
  DEPS tandor_net tandor_async tandor_common PNG::PNG Boost::headers Boost::url)
# The tent filter's results must be the same bit for bit everywhere: no fused multiply-add.
target_compile_options(tandor_relay_avatar PRIVATE -ffp-contract=off)

tandor_test(relay_avatar_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/relay_avatar_test.cpp
  DEPS tandor_relay_avatar tandor_test_support PNG::PNG
  LABELS unit relay)
