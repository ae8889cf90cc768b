# Warning and sanitizer flags shared by every target of the project.
add_library(quil_warnings INTERFACE)
target_compile_options(quil_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
# Maths never reports through errno here, so square roots and the like stay inline and loops
# over vertices can vectorise.
target_compile_options(quil_warnings INTERFACE -fno-math-errno)

# GCC 12 reports false overlaps and overflows inside std::string at -O2 (fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quil_warnings INTERFACE -Wno-restrict -Wno-stringop-overflow)
endif()
if(QUIL_WERROR)
  target_compile_options(quil_warnings INTERFACE -Werror)
endif()
if(QUIL_SANITIZE)
  target_compile_options(quil_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(quil_warnings INTERFACE -fsanitize=address,undefined)
endif()

# Adds a GoogleTest executable for one layer and registers its tests with CTest.
function(quil_add_test name)
  if(NOT QUIL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main quil_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QUIL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
