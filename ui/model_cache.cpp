// One compiled data file is kept per process: the spooler and applications
// ask for the same printer's description again and again, and compiling it
// (or mapping its cache file) each time would be slow. A description stays
// cached while nobody holds it, until another data file's replaces it.
#include "model_cache.h"

#include <heapapi.h>
#include <wstr.h>

#include "ui_module.h"

namespace {

ModelDesc* cachedModelDesc = nullptr;
WORD cacheUseCount = 0;

}  // namespace

void ModelCacheAttach() {
  cachedModelDesc = nullptr;
  cacheUseCount = 0;
}

void ModelCacheDetach() {
  EnterCriticalSection(&modelLock);
  cacheUseCount = 0;
  if (cachedModelDesc != nullptr) GlobalFree(cachedModelDesc);
  cachedModelDesc = nullptr;
  LeaveCriticalSection(&modelLock);
}

ModelDesc* CachedModelDesc(WORD* useCount) {
  EnterCriticalSection(&modelLock);
  ModelDesc* desc = cachedModelDesc;
  if (useCount != nullptr) *useCount = cacheUseCount;
  LeaveCriticalSection(&modelLock);
  return desc;
}

ModelDesc* AcquireModelDesc(HANDLE printer) {
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(GetDriverInfo(printer, 2));
  if (info == nullptr) return nullptr;
  const LPCWSTR dataFile = info->pDataFile != nullptr ? info->pDataFile : u"";
  EnterCriticalSection(&modelLock);
  ModelDesc* desc = nullptr;
  if (cachedModelDesc != nullptr && kolv::WStrCompare(cachedModelDesc->dataFilePath, dataFile) == 0) {
    ++cacheUseCount;
    desc = cachedModelDesc;
  } else {
    desc = LoadModelDesc(dataFile);
    // The key must be the whole path: a longer one is never cached.
    if (desc != nullptr && cacheUseCount == 0 && kolv::WStrLen(dataFile) < MAX_PATH) {
      if (cachedModelDesc != nullptr) GlobalFree(cachedModelDesc);
      cachedModelDesc = desc;
      kolv::WStrCopy(desc->dataFilePath, MAX_PATH, dataFile);
      cacheUseCount = 1;
    }
  }
  LeaveCriticalSection(&modelLock);
  GlobalFree(info);
  return desc;
}

void ReleaseModelDesc(ModelDesc* desc) {
  if (NullOrSentinel(desc)) return;
  EnterCriticalSection(&modelLock);
  if (desc == cachedModelDesc) {
    if (cacheUseCount > 0) --cacheUseCount;
  } else {
    GlobalFree(desc);
  }
  LeaveCriticalSection(&modelLock);
}
