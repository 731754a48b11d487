# kolv_apply_pch()
# Precompiled standard headers (pch/lib_pch.h) for every target of the
# package's own code that has none yet. GCC takes a precompiled header only
# from a compile with the same code-generation flags, so there is one owner
# per kind of target: shared and static libraries (-fPIC), the drivers
# (-fPIC, hidden visibility) and programs (-fPIE); each target reuses its
# kind's header. A target whose flags differ from its owner's keeps parsing
# the headers itself (GCC ignores a header it cannot use). Called once, after
# every target is defined.
option(KOLV_PCH "Precompile the standard headers of the package's own code" ON)

# GCC before 13 keeps no "#pragma GCC diagnostic" in a precompiled header, so
# the standard library's own silencing of these three in its string code is
# lost and GCC 12's known false positives there (std::string operator+ of a
# literal) come back. They stay warnings, shown, but fail no build.
if(KOLV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kolv_warnings INTERFACE
    -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread)
endif()

function(kolv_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kolv_all_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets of the whole tree that compile sources (executables and libraries).
function(kolv_compiled_targets out)
  kolv_all_targets(${CMAKE_SOURCE_DIR} targets)
  set(compiled "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiled ${t})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

function(kolv_apply_pch)
  if(NOT KOLV_PCH)
    return()
  endif()
  set(header ${CMAKE_SOURCE_DIR}/cmake/pch/lib_pch.h)
  set(main ${CMAKE_SOURCE_DIR}/cmake/pch/empty_main.cpp)
  # The owners: one per kind, built from an empty file.
  add_library(kolv_pch_lib STATIC ${main})
  add_library(kolv_pch_dll STATIC ${main})
  set_target_properties(kolv_pch_dll PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_executable(kolv_pch_exe ${main})
  foreach(owner kolv_pch_lib kolv_pch_dll kolv_pch_exe)
    target_link_libraries(${owner} PRIVATE kolv_warnings)
    target_precompile_headers(${owner} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${header}>)
  endforeach()
  get_target_property(owner_options kolv_pch_lib COMPILE_OPTIONS)
  if(NOT owner_options)
    set(owner_options "")
  endif()

  kolv_compiled_targets(targets)
  foreach(t ${targets})
    if(t MATCHES "^kolv_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(options ${t} COMPILE_OPTIONS)
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    get_target_property(sources ${t} SOURCES)
    if(NOT options)
      set(options "")
    endif()
    # Only our own C++ code (it links the warnings), with the build's flags.
    if(own OR reuse OR NOT "kolv_warnings" IN_LIST libs OR NOT pic
       OR NOT "${options}" STREQUAL "${owner_options}" OR NOT sources MATCHES "\\.cpp")
      continue()
    endif()
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${t} VISIBILITY_INLINES_HIDDEN)
    if(type STREQUAL "EXECUTABLE")
      set(owner kolv_pch_exe)
    elseif(visibility STREQUAL "hidden" AND inlines)
      set(owner kolv_pch_dll)
    elseif(NOT visibility AND NOT inlines)
      set(owner kolv_pch_lib)
    else()
      continue()
    endif()
    target_precompile_headers(${t} REUSE_FROM ${owner})
  endforeach()
endfunction()
