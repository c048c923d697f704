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
# orvik_test(NAME SOURCES ... DEPS ...): one GoogleTest binary per module, run by CTest.
# Tests that need built programs find them through testsupport::BinDir().
function(orvik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

