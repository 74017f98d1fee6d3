# House build rules shared by every module.

function(tandor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 misreads Asio's coroutine frame allocator (aligned_alloc paired with a sized
    # operator delete) as a mismatch when optimising.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(TANDOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Most test programs link much of the same static libraries, so uncompressed debug sections add
# up to more disk than a build machine may have. For the same reason the ci and dev presets keep
# debug info to line tables (-g1): enough for backtraces and sanitizer reports.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

if(TANDOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' per-check records would otherwise each carry a load-time relocation, a third
  # of every test program's size.
  add_link_options(-no-pie)
endif()

# The sanitizer run builds only what it runs.
add_custom_target(unit_tests)

# tandor_library(NAME SOURCES ... DEPS ...)
function(tandor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tandor_warnings(${name})
endfunction()

# tandor_test(NAME SOURCES ... DEPS ... LABELS ...)
function(tandor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  tandor_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(unit_tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TANDOR_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TANDOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
