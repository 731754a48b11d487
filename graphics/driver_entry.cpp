// The DLL's exports: the module entry point, the driver-information query,
// and the enabling of the driver with its table of driver functions.
#include <windows.h>
#include <winddi.h>

#include "device_fonts.h"
#include "drawing.h"
#include "text_out.h"
#include "pdev.h"

HMODULE g_module = nullptr;
CRITICAL_SECTION g_dataFileLock;
CRITICAL_SECTION g_glyphSetLock;

namespace {

// The code page 437 glyph set that the device-font queries hand out.
FD_GLYPHSET* g_glyphSet = nullptr;
bool g_locksReady = false;

template <class F>
PFN Fn(F f) {
  return reinterpret_cast<PFN>(f);
}

// Index = the GDI function index; the order is the table's own.
const DRVFN kDriverFunctions[] = {
    {INDEX_DrvEnablePDEV, Fn(DrvEnablePDEV)},
    {INDEX_DrvCompletePDEV, Fn(DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Fn(DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Fn(DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Fn(DrvDisableSurface)},
    {INDEX_DrvResetPDEV, Fn(DrvResetPDEV)},
    {INDEX_DrvEscape, Fn(DrvEscape)},
    {INDEX_DrvSendPage, Fn(DrvSendPage)},
    {INDEX_DrvStartPage, Fn(DrvStartPage)},
    {INDEX_DrvEndDoc, Fn(DrvEndDoc)},
    {INDEX_DrvStartDoc, Fn(DrvStartDoc)},
    {INDEX_DrvStartBanding, Fn(DrvStartBanding)},
    {INDEX_DrvNextBand, Fn(DrvNextBand)},
    {INDEX_DrvRealizeBrush, Fn(DrvRealizeBrush)},
    {INDEX_DrvDitherColor, Fn(DrvDitherColor)},
    {INDEX_DrvStretchBlt, Fn(DrvStretchBlt)},
    {INDEX_DrvBitBlt, Fn(DrvBitBlt)},
    {INDEX_DrvTextOut, Fn(DrvTextOut)},
    {INDEX_DrvStrokePath, Fn(DrvStrokePath)},
    {INDEX_DrvFillPath, Fn(DrvFillPath)},
    {INDEX_DrvStrokeAndFillPath, Fn(DrvStrokeAndFillPath)},
    {INDEX_DrvCopyBits, Fn(DrvCopyBits)},
    {INDEX_DrvAlphaBlend, Fn(DrvAlphaBlend)},
    {INDEX_DrvQueryDeviceSupport, Fn(DrvQueryDeviceSupport)},
    {INDEX_DrvQueryFont, Fn(DrvQueryFont)},
    {INDEX_DrvQueryFontTree, Fn(DrvQueryFontTree)},
    {INDEX_DrvQueryFontData, Fn(DrvQueryFontData)},
};
static_assert(sizeof(kDriverFunctions) / sizeof(kDriverFunctions[0]) == 27);

}  // namespace

FD_GLYPHSET* GlyphSet437() { return g_glyphSet; }

extern "C" KOLV_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) g_module = reinterpret_cast<HMODULE>(module);
  return TRUE;
}

extern "C" KOLV_EXPORT BOOL APIENTRY DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) {
  if (mode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (needed) *needed = sizeof(DWORD);
  if (!buffer || size < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<DWORD*>(buffer) = 1;  // runs in user mode
  return TRUE;
}

extern "C" KOLV_EXPORT BOOL APIENTRY DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data) {
  if (engineVersion < DDI_DRIVER_VERSION_NT4 || size < 16 || !data) {
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  data->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  data->c = sizeof(kDriverFunctions) / sizeof(kDriverFunctions[0]);
  data->pdrvfn = const_cast<DRVFN*>(kDriverFunctions);
  // GDI enables a driver once per process; a second call keeps what exists.
  if (!g_locksReady) {
    InitializeCriticalSection(&g_glyphSetLock);
    InitializeCriticalSection(&g_dataFileLock);
    g_locksReady = true;
  }
  EnterCriticalSection(&g_glyphSetLock);
  if (!g_glyphSet) g_glyphSet = EngComputeGlyphSet(437, 0, 256);
  const BOOL ok = g_glyphSet != nullptr;
  LeaveCriticalSection(&g_glyphSetLock);
  return ok;
}

extern "C" KOLV_EXPORT VOID APIENTRY DrvDisableDriver(VOID) {
  if (!g_locksReady) return;
  EnterCriticalSection(&g_glyphSetLock);
  if (g_glyphSet) EngFreeMem(g_glyphSet);
  g_glyphSet = nullptr;
  LeaveCriticalSection(&g_glyphSetLock);
  DeleteCriticalSection(&g_glyphSetLock);
  DeleteCriticalSection(&g_dataFileLock);
  g_locksReady = false;
}
