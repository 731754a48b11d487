// The per-process cache of one model description (model_cache.cpp).
#pragma once

#include <windows.h>

#include "model_desc.h"

// Called from the module entry with modelLock initialised.
void ModelCacheAttach();
// Frees the cached description; modelLock is deleted afterwards.
void ModelCacheDetach();

// What the cache holds now, for tests: the description (or NULL) and its holders.
ModelDesc* CachedModelDesc(WORD* useCount);
