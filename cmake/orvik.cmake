# orvik_module(NAME SOURCES ... DEPS ...): one static library per source module,
# target orvik_<NAME>, includes rooted at src/ (so code writes #include "base/error.h").
function(orvik_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orvik_${name} STATIC ${M_SOURCES})
  target_include_directories(orvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvik_${name} PRIVATE -Wall -Wextra)
  target_link_libraries(orvik_${name} PUBLIC ${M_DEPS})
endfunction()

# orvik_test(NAME SOURCES ... DEPS ...): one GoogleTest binary per module, run by CTest.
# Tests that need built programs find them through the ORVIK_BIN_DIR definition.
function(orvik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    ORVIK_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    ORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

