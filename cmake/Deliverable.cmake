# Deliverables are ELF shared objects that carry their shipped Windows file
# names. Model builds are compiled once and linked under each model prefix.

set(KOLV_MODEL_PREFIXES KOLVM4Z KOLVM6Z)
set(KOLV_DRIVER_DIR "C/Windows/System32/spool/drivers/x64/3")
set_property(GLOBAL PROPERTY KOLV_DRIVER_FILES "")

# kolv_dll(<target> <file name> SOURCES ...) : one shared object named exactly <file name>.
function(kolv_dll target filename)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME "${filename}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/drivers"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE kolv_warnings ${A_LIBS})
  # What the static libraries bring in (and the standard library's templates
  # they instantiate) stays inside: a deliverable exports its entry points.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  set_property(GLOBAL APPEND PROPERTY KOLV_DRIVER_FILES "${target}")
endfunction()

# kolv_model_dll(<stem> SOURCES ... LIBS ...) : object library <stem>_obj and
# one deliverable per model prefix, e.g. KOLVM4ZGI.DLL and KOLVM6ZGI.DLL.
function(kolv_model_dll stem)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${stem}_obj OBJECT ${A_SOURCES})
  set_target_properties(${stem}_obj PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${stem}_obj PUBLIC ${A_LIBS} PRIVATE kolv_warnings)
  foreach(prefix ${KOLV_MODEL_PREFIXES})
    kolv_dll(${prefix}${stem} "${prefix}${stem}.DLL" SOURCES $<TARGET_OBJECTS:${stem}_obj> LIBS ${A_LIBS})
  endforeach()
endfunction()

# Marks a symbol as exported from a deliverable: `KOLV_EXPORT` in sources.
add_compile_definitions("KOLV_EXPORT=__attribute__((visibility(\"default\")))")
