# kolv_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program, registered with CTest. Every test carries the label
# "unit" unless it says otherwise; the sanitizer build runs the "unit" tests.
find_package(GTest REQUIRED)
include(GoogleTest)
function(kolv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kolv_warnings GTest::gtest GTest::gtest_main ${A_LIBS})
  target_compile_definitions(${name} PRIVATE
    KOLV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOLV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${A_LABELS}" DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
