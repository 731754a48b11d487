// Shared by loader.cpp and resources.cpp.
#pragma once
#include <cstdint>

#include "libloaderapi.h"

namespace kolv {
// The resource table of a loaded module (NULL: the main program). False with
// ERROR_INVALID_HANDLE when the handle is not a loaded module; *table is NULL
// for a module without resources.
bool ModuleResources(HMODULE module, const KOLV_RESOURCE_TABLE** table);
// The module whose table holds an entry, checked against the module the
// caller names (NULL: any loaded module).
bool ResourceBelongs(HMODULE module, const KOLV_RESOURCE* entry);
// Counts the module mappings that went for good: what was learnt about the
// tables of mappings is stale once it moves.
uint64_t MappingsGone();
}  // namespace kolv
