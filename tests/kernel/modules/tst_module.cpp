// A model-prefixed module: finds its companion through the first 7
// characters of its own file name, and carries resources.
#include "fixture_record.h"

namespace {

HINSTANCE g_self;

const unsigned char kDialog[] = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0};
const unsigned char kBitmap[] = {40, 0, 0, 0, 8, 0, 0, 0};
const unsigned char kTiming[] = "cycletime=100";

const KOLV_RESOURCE kEntries[] = {
    KOLV_RES_STRING(1, u"Paper"),
    KOLV_RES_STRING(7, u"Caf\u00e9 \u20ac"),
    KOLV_RES_STRING(1001, u"Receipt printer settings"),
    {RT_DIALOG, MAKEINTRESOURCEW(5), kDialog, sizeof(kDialog)},
    {RT_BITMAP, MAKEINTRESOURCEW(50), kBitmap, sizeof(kBitmap)},
    {u"XPDDATA", u"Timing", kTiming, sizeof(kTiming) - 1},
};
const KOLV_RESOURCE_TABLE kTable = {sizeof(kEntries) / sizeof(kEntries[0]), kEntries};

}  // namespace

extern "C" KOLV_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = module;
  }
  RecordEntry(module, reason);
  return TRUE;
}

extern "C" KOLV_EXPORT const KOLV_RESOURCE_TABLE* WINAPI KolvResourceTable(void) { return &kTable; }

extern "C" KOLV_EXPORT HINSTANCE TstSelf(void) { return g_self; }

// The companion: this module's directory, the first 7 characters of its file
// name and "CMP.DLL".
extern "C" KOLV_EXPORT HMODULE TstLoadCompanion(void) {
  WCHAR path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return nullptr;
  }
  DWORD cut = n;
  while (cut > 0 && path[cut - 1] != u'\\' && path[cut - 1] != u'/') {
    --cut;
  }
  if (n - cut < 7) {
    return nullptr;
  }
  cut += 7;
  const char16_t suffix[] = u"CMP.DLL";
  for (size_t i = 0; i < sizeof(suffix) / sizeof(suffix[0]); ++i) {
    path[cut + i] = suffix[i];
  }
  return LoadLibraryW(path);
}
