# kolv_apply_unity()
# The package's own libraries and programs (not the tests, which choose for
# themselves in their folders) compile a few files at a time, as one file (a
# unity build): with the standard headers precompiled, most of what is left
# of each file's compile time is the templates every file of a target
# instantiates and optimises again. A target that sets UNITY_BUILD OFF, and
# a file that sets SKIP_UNITY_BUILD_INCLUSION, compile on their own (names
# that would clash, headers that clash with the system's). Called once,
# after every target is defined.
option(KOLV_UNITY "Compile the package's own targets a few files at a time" ON)
# 0 compiles each target as one file: a check that no two files of a target
# clash, whatever files later share a batch.
set(KOLV_UNITY_BATCH 8 CACHE STRING "Files per unity batch")

function(kolv_apply_unity)
  if(NOT KOLV_UNITY)
    return()
  endif()
  kolv_compiled_targets(targets)
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(unity ${t} UNITY_BUILD)
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench)(/|$)" OR NOT "kolv_warnings" IN_LIST libs
       OR "${unity}" MATCHES "^(OFF|FALSE|0|NO)$")
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KOLV_UNITY_BATCH})
  endforeach()
endfunction()
