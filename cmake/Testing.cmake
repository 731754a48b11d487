# kolv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [COST <seconds>])
# One GoogleTest program, registered with CTest. Every test carries the label
# "unit" unless it says otherwise; the sanitizer builds run the "unit" tests.
# A program that starts the package's own programs (spool, the service,
# printer-sim, Quaver, cmndjob) to test what runs in them says LABELS e2e.
# COST, about the seconds of the program's longest test, makes ctest start
# its tests first while it has no times of its own (a fresh build tree), so
# that a long test does not start last and leave the other cores idle.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test program compiles with the same flags, so one precompiled header
# (GoogleTest and the standard library) serves them all. Its owner is a test
# program of its own so that its flags are those of the tests (-fPIE, -O0).
option(KOLV_TEST_PCH "Precompile the test programs' common headers" ON)
if(KOLV_TEST_PCH)
  add_executable(kolv_test_pch ${CMAKE_CURRENT_LIST_DIR}/pch/test_pch.cpp)
  target_link_libraries(kolv_test_pch PRIVATE kolv_warnings GTest::gtest)
  target_compile_definitions(kolv_test_pch PRIVATE
    KOLV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOLV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(kolv_test_pch PRIVATE -O0 -g1)
  target_precompile_headers(kolv_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/test_pch.h)
endif()

function(kolv_test name)
  cmake_parse_arguments(A "" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kolv_warnings GTest::gtest GTest::gtest_main ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KOLV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOLV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  # The sanitizer builds run only the "unit" tests, so they build no others.
  if((KOLV_SANITIZE OR KOLV_TSAN) AND NOT "unit" IN_LIST A_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  # Test code is not worth optimisation and full debug info: -O0 with line
  # tables builds in a fifth less time than -O1 (a third with the sanitizers)
  # and keeps stack traces readable; the code under test keeps its own flags.
  target_compile_options(${name} PRIVATE -O0 -g1)
  if(KOLV_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kolv_test_pch)
  endif()
  set(cost)
  if(A_COST)
    set(cost COST ${A_COST})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${A_LABELS}" ${cost} DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kolv_test_objects(<name> SOURCES ... [LIBS ...])
# Support code that several test programs share, compiled once with the
# flags of the test programs (-fPIE, -O0, the precompiled header) and linked
# into each program that lists <name> in its LIBS. It builds only where a
# program of the build uses it.
function(kolv_test_objects name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PUBLIC GTest::gtest ${A_LIBS} PRIVATE kolv_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KOLV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOLV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Executable code, as if compiled in the programs themselves.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF EXCLUDE_FROM_ALL TRUE)
  target_compile_options(${name} PRIVATE -fPIE -O0 -g1)
  if(KOLV_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kolv_test_pch)
  endif()
endfunction()
