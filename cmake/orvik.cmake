# orvik_module(NAME SOURCES ... DEPS ... [INITIALIZERS]): one static library per source
# module, target orvik_<NAME>, includes rooted at src/ (so code writes #include
# "base/error.h"). A module that registers start-up initialisers (ORVIK_INITIALIZER,
# startup/initializers.h) says INITIALIZERS: its archive is then linked whole into
# every program that uses it, so registrations in files nothing else refers to are
# kept.
function(orvik_module name)
  cmake_parse_arguments(M "INITIALIZERS" "" "SOURCES;DEPS" ${ARGN})
  set(lib orvik_${name})
  if(M_INITIALIZERS)
    set(lib orvik_${name}_archive)
  endif()
  add_library(${lib} STATIC ${M_SOURCES})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${lib} PRIVATE -Wall -Wextra)
  target_link_libraries(${lib} PUBLIC ${M_DEPS})
  if(M_INITIALIZERS)
    add_library(orvik_${name} INTERFACE)
    target_link_libraries(orvik_${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endif()
endfunction()
# Precompiled headers, each compiled once by a target of its own and loaded by every
# unit of the targets that reuse it (REUSE_FROM) instead of parsing the same library
# headers again. A reusing unit must be compiled as the owner was: the same
# optimisation level and the same definitions of every macro the headers test (a
# mismatch makes GCC parse the headers after all, and -Winvalid-pch says so).
set(ORVIK_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
    <thread> <tuple> <utility> <vector>)
set(ORVIK_PCH_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT)
# -pthread defines _REENTRANT, which some units get from their libraries' flags.
set(ORVIK_PCH_OPTIONS -pthread -Winvalid-pch)
# orvik_pch(NAME OPTIONS ... HEADERS ... DEPS ...): the owner target orvik_pch_NAME.
function(orvik_pch name)
  cmake_parse_arguments(P "" "" "OPTIONS;HEADERS;DEPS" ${ARGN})
  add_library(orvik_pch_${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_compile_definitions(orvik_pch_${name} PRIVATE ${ORVIK_PCH_DEFINITIONS})
  target_compile_options(orvik_pch_${name} PRIVATE ${ORVIK_PCH_OPTIONS} ${P_OPTIONS})
  target_link_libraries(orvik_pch_${name} PRIVATE ${P_DEPS})
  target_precompile_headers(orvik_pch_${name} PRIVATE ${P_HEADERS})
  set_property(GLOBAL PROPERTY ORVIK_PCH_${name}_OPTIONS "${P_OPTIONS}")
endfunction()
# orvik_use_pch(TARGET NAME): TARGET's units load orvik_pch_NAME's headers.
function(orvik_use_pch target name)
  get_property(options GLOBAL PROPERTY ORVIK_PCH_${name}_OPTIONS)
  target_compile_definitions(${target} PRIVATE ${ORVIK_PCH_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${ORVIK_PCH_OPTIONS} ${options})
  target_precompile_headers(${target} REUSE_FROM orvik_pch_${name})
endfunction()

# Test code is thin (the library it tests keeps -O2): at -O1 and without debug
# information it compiles in two thirds of the time, and the suites take as long.
set(ORVIK_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g0>)

# orvik_test(NAME SOURCES ... DEPS ...): one GoogleTest binary per module, run by CTest.
# Tests that need built programs find them through testsupport::BinDir().
function(orvik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  if(TARGET orvik_pch_tests)
    orvik_use_pch(test_${name} tests)
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

