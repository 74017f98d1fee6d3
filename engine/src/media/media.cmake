# Pure media building blocks of the host and viewer paths: bitrate, encoder choice, RTP payloading,
# ICE candidate classes and receive-side jitter buffering.
tandor_library(tandor_engine_media
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/bitrate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/encoder_speed.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/encoder_table.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/gst_properties.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/ice_candidate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/jitter_buffer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/rtp_payload.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/rtp_mid_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/scale.cpp
  DEPS tandor_number_syntax tandor_json tandor_common fmt::fmt PkgConfig::GST_RTP PkgConfig::GST_VIDEO PkgConfig::GST)

tandor_test(engine_media_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_bitrate_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_encoder_table_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_ice_candidate_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_jitter_buffer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_rtp_payload_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_rtp_mid_writer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_rtp_access_units_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media_scale_test.cpp
  DEPS tandor_engine_media PkgConfig::GST_CHECK
  LABELS unit)
