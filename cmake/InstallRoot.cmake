# `cmake --install` lays out a root folder: the Windows file system that the
# platform layer maps (drive letters are folders under the root).
get_property(_kolv_files GLOBAL PROPERTY KOLV_DRIVER_FILES)
foreach(t ${_kolv_files})
  install(FILES $<TARGET_FILE:${t}> DESTINATION ${KOLV_DRIVER_DIR})
endforeach()
# The barcode library ships once and is installed under both model prefixes.
if(TARGET KOLVM6ZBrcd)
  install(FILES $<TARGET_FILE:KOLVM6ZBrcd> DESTINATION ${KOLV_DRIVER_DIR} RENAME KOLVM4ZBrcd.DLL)
endif()
# Driver data files and monitor timing files.
file(GLOB _kolv_data ${CMAKE_SOURCE_DIR}/data/*.ini ${CMAKE_SOURCE_DIR}/data/*.INI ${CMAKE_SOURCE_DIR}/data/*.xpd)
if(_kolv_data)
  install(FILES ${_kolv_data} DESTINATION ${KOLV_DRIVER_DIR})
endif()
