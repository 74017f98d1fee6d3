# The connection stages on their own, below both the viewer and the overlay that reads them.
tandor_library(tandor_connection_stages
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/stages/connection_stage.cpp
  DEPS tandor_common)
