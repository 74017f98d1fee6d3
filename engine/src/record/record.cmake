# `tandor record`: the capture chain into a Matroska file.
tandor_library(tandor_engine_record
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/record/record_command.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/record/end_of_stream.cpp
  DEPS tandor_engine_capture tandor_engine_media tandor_engine tandor_common fmt::fmt PkgConfig::GST)

tandor_test(record_command_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/record_command_test.cpp
  DEPS tandor_engine_record tandor_test_support
  LABELS unit media)

# What the media commands wrote or showed, decoded for the tests that check their pictures.
tandor_library(tandor_decoded_frames_test_support
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/decoded_frames.cpp
  DEPS GTest::gtest tandor_platform_x11 PkgConfig::GST)

# Runs the built program against a private X server and decodes what it wrote.
tandor_test(record_x11_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/record_x11_test.cpp
  DEPS tandor_decoded_frames_test_support tandor_x11_test_support tandor_test_support tandor_platform_x11 PkgConfig::GST
  LABELS "x11;e2e"
  TIMEOUT 300)
add_dependencies(record_x11_tests tandor)
set_tests_properties(record_x11_tests PROPERTIES RESOURCE_LOCK x_server)
