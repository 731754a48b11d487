// The command generator, loaded by name beside this DLL for one document:
// its eight exports and the output buffer it is lent.
#include <cstring>

#include "pdev.h"

namespace {

constexpr int kModelPrefixLength = 7;
const char16_t kCommandSuffix[] = u"CMND.DLL";

template <class F>
bool Resolve(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(module, name));
  return *out != nullptr;
}

}  // namespace

BOOL BindCommandDll(CommandBinding* b, LPCWSTR modulePath, HANDLE printer) {
  if (!b) return FALSE;
  *b = {};
  if (!modulePath) return FALSE;
  // <folder of this DLL>\<its 7-character model prefix>CMND.DLL
  WCHAR path[MAX_PATH] = {};
  lstrcpynW(path, modulePath, MAX_PATH);
  int name = 0;
  for (int i = 0; path[i]; ++i)
    if (path[i] == u'\\' || path[i] == u'/') name = i + 1;
  int end = name;
  while (end < name + kModelPrefixLength && path[end]) ++end;
  if (end + static_cast<int>(sizeof kCommandSuffix / sizeof(WCHAR)) > MAX_PATH) return FALSE;
  std::memcpy(path + end, kCommandSuffix, sizeof kCommandSuffix);

  b->module = LoadLibraryW(path);
  if (!b->module) return FALSE;
  const bool all = Resolve(b->module, "CmndEnableExtPDEV", &b->enableExtPdev) &&
                   Resolve(b->module, "CmndDisableExtPDEV", &b->disableExtPdev) &&
                   Resolve(b->module, "CmndStartDoc", &b->startDoc) && Resolve(b->module, "CmndEndDoc", &b->endDoc) &&
                   Resolve(b->module, "CmndStartPage", &b->startPage) &&
                   Resolve(b->module, "CmndEndPage", &b->endPage) &&
                   Resolve(b->module, "CmndSendBand", &b->sendBand) &&
                   Resolve(b->module, "CmndExtEscape", &b->extEscape);
  if (all) b->outputBuffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, CMND_OUTPUT_BUFFER_SIZE));
  if (!all || !b->outputBuffer) {
    FreeLibrary(b->module);
    *b = {};
    return FALSE;
  }
  b->printer = printer;
  return TRUE;
}

BOOL ReleaseCommandDll(CommandBinding* b) {
  if (!b->module) return TRUE;
  BOOL ok = TRUE;
  if (b->ext) {
    ok = b->endDoc(b->ext) != 0;
    ok = (b->disableExtPdev(b->ext) != 0) && ok;
  }
  FreeLibrary(b->module);
  if (b->outputBuffer) GlobalFree(b->outputBuffer);
  *b = {};
  return ok;
}

BOOL FailCommandCall(GraphicsPdev* pdev) {
  ReleaseCommandDll(&pdev->command);
  pdev->flags |= PDEV_STICKY_FAILURE;
  return FALSE;
}
