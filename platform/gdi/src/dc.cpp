// Device contexts: a printer DC opens the printer, loads its graphics
// driver and enables a PDEV and its surface; ResetDC replaces the PDEV;
// escapes go straight to the driver; device capabilities come from GDIINFO.
#include <wstr.h>

#include <cstring>
#include <unordered_set>

#include "gdi.h"

namespace kolv::gdi {
namespace {
std::mutex g_dcLock;
std::unordered_set<Dc*>& Dcs() {
  static auto* s = new std::unordered_set<Dc*>;
  return *s;
}

// A printer query into a buffer that usually fits at once, asked again only
// when the answer is larger.
template <class Query>
bool AskPrinter(std::vector<BYTE>* buf, size_t least, Query query) {
  buf->resize(8192);
  DWORD need = 0;
  if (query(buf->data(), DWORD(buf->size()), &need)) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need < least) return false;
  buf->resize(need);
  return query(buf->data(), need, &need);
}

// The printer's graphics DLL (DRIVER_INFO_2 pDriverPath).
bool DriverPath(HANDLE printer, std::u16string* path) {
  std::vector<BYTE> buf;
  if (!AskPrinter(&buf, sizeof(DRIVER_INFO_2W), [&](LPBYTE out, DWORD size, LPDWORD need) {
        return GetPrinterDriverW(printer, nullptr, 2, out, size, need);
      }))
    return false;
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
  if (!info->pDriverPath || !*info->pDriverPath) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  *path = info->pDriverPath;
  return true;
}

std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  const size_t n = size_t(dm->dmSize) + dm->dmDriverExtra;
  std::vector<BYTE> v(std::max(n, sizeof(DEVMODEW)), 0);
  std::memcpy(v.data(), dm, n);
  return v;
}

// The caller's DEVMODE, else the printer's own, else a bare public one.
std::vector<BYTE> ChooseDevmode(HANDLE printer, const std::u16string& device, const DEVMODEW* pdm) {
  if (pdm && pdm->dmSize >= offsetof(DEVMODEW, dmFields)) return CopyDevmode(pdm);
  std::vector<BYTE> buf;
  if (AskPrinter(&buf, sizeof(PRINTER_INFO_2W),
                 [&](LPBYTE out, DWORD size, LPDWORD need) { return GetPrinterW(printer, 2, out, size, need); })) {
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    if (pi->pDevMode && pi->pDevMode->dmSize >= offsetof(DEVMODEW, dmFields)) return CopyDevmode(pi->pDevMode);
  }
  std::vector<BYTE> v(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(v.data());
  WStrCopy(dm->dmDeviceName, CCHDEVICENAME, device);
  dm->dmSpecVersion = 0x401;
  dm->dmSize = sizeof(DEVMODEW);
  return v;
}

void DisablePdev(Dc* dc, Pdev* p, bool surface) {
  if (surface && p->hsurf) {
    if (p->pso) EngUnlockSurface(p->pso);
    p->pso = nullptr;
    dc->driver->Get<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(p->dhpdev);
    p->hsurf = nullptr;
  }
  if (p->dhpdev) dc->driver->Get<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p->dhpdev);
  p->dhpdev = nullptr;
}

// DrvEnablePDEV and DrvCompletePDEV for a DEVMODE.
std::unique_ptr<Pdev> EnablePdev(Dc* dc, std::vector<BYTE> devmode) {
  auto p = std::make_unique<Pdev>();
  p->devmode = std::move(devmode);
  HSURF patterns[HS_DIAGCROSS + 1] = {};
  std::u16string name = dc->device;
  const HDEV hdev = reinterpret_cast<HDEV>(p.get());
  p->dhpdev = dc->driver->Get<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
      reinterpret_cast<DEVMODEW*>(p->devmode.data()), nullptr, HS_DIAGCROSS + 1, patterns, sizeof(GDIINFO), &p->gdi,
      sizeof(DEVINFO), &p->dev, hdev, name.data(), dc->printer);
  if (!p->dhpdev) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dc->driver->Get<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(p->dhpdev, hdev);
  return p;
}

bool EnableSurface(Dc* dc, Pdev* p) {
  p->hsurf = dc->driver->Get<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(p->dhpdev);
  if (p->hsurf) p->pso = EngLockSurface(p->hsurf);
  if (!p->pso) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The driver finds its PDEV through the surface it is handed.
  p->pso->dhpdev = p->dhpdev;
  return true;
}

HDC OpenPrinterDc(LPCWSTR device, const DEVMODEW* pdm, bool info) {
  if (!device || !*device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_unique<Dc>();
  dc->info = info;
  dc->device = device;
  std::u16string name = device;
  // The printer handle the DC keeps (and the driver writes its jobs on) takes
  // the DC's DEVMODE as its default, so that a job printed through the DC
  // carries it, not the printer's default.
  if (!OpenPrinterW(name.data(), &dc->printer, nullptr)) return nullptr;
  std::u16string path;
  const bool found = DriverPath(dc->printer, &path);
  std::vector<BYTE> devmode = ChooseDevmode(dc->printer, dc->device, pdm);
  PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()), 0};
  if (!found || !ResetPrinterW(dc->printer, &defaults) || !(dc->driver = LoadDriver(path))) {
    const DWORD err = GetLastError();
    ClosePrinter(dc->printer);
    SetLastError(err);
    return nullptr;
  }
  SetLastError(0);
  dc->pdev = EnablePdev(dc.get(), std::move(devmode));
  if (!dc->pdev || !EnableSurface(dc.get(), dc->pdev.get())) {
    const DWORD err = GetLastError();
    if (dc->pdev) DisablePdev(dc.get(), dc->pdev.get(), true);
    ClosePrinter(dc->printer);
    SetLastError(err);
    return nullptr;
  }
  dc->hpen = GetStockObject(BLACK_PEN);
  dc->hbrush = GetStockObject(WHITE_BRUSH);
  dc->hfont = GetStockObject(SYSTEM_FONT);
  std::lock_guard<std::mutex> guard(g_dcLock);
  Dcs().insert(dc.get());
  return reinterpret_cast<HDC>(dc.release());
}

int Cap(const Dc* dc, int index) {
  if (dc->memory) return 0;
  const GDIINFO& g = dc->pdev->gdi;
  switch (index) {
    case DRIVERVERSION: return int(g.ulVersion);
    case TECHNOLOGY: return int(g.ulTechnology);
    case HORZSIZE: return int(g.ulHorzSize);
    case VERTSIZE: return int(g.ulVertSize);
    case HORZRES: return int(g.ulHorzRes);
    case VERTRES: return int(g.ulVertRes);
    case BITSPIXEL: return int(g.cBitsPixel);
    case PLANES: return int(g.cPlanes);
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMFONTS: return int(dc->pdev->dev.cFonts);
    case NUMCOLORS: return int(g.ulNumColors);
    case PDEVICESIZE: return int(sizeof(Pdev));
    case CURVECAPS: return 0xFF;
    case LINECAPS: return 0xFE;
    case POLYGONALCAPS: return 0xFF;
    case TEXTCAPS: return int(g.flTextCaps);
    case CLIPCAPS: return 1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BANDING | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case ASPECTX: return int(g.ulAspectX);
    case ASPECTY: return int(g.ulAspectY);
    case ASPECTXY: return int(g.ulAspectXY);
    case LOGPIXELSX: return int(g.ulLogPixelsX);
    case LOGPIXELSY: return int(g.ulLogPixelsY);
    case SIZEPALETTE: return int(g.ulNumPalReg);
    case NUMRESERVED: return 0;
    case COLORRES: return g.cBitsPixel >= 24 ? 24 : int(g.cBitsPixel);
    case PHYSICALWIDTH: return g.szlPhysSize.cx;
    case PHYSICALHEIGHT: return g.szlPhysSize.cy;
    case PHYSICALOFFSETX: return g.ptlPhysOffset.x;
    case PHYSICALOFFSETY: return g.ptlPhysOffset.y;
    case SCALINGFACTORX: case SCALINGFACTORY: return 0;
  }
  return 0;
}
}  // namespace

Dc* DcFromHandle(HDC h) {
  std::lock_guard<std::mutex> guard(g_dcLock);
  Dc* dc = reinterpret_cast<Dc*>(h);
  if (!h || !Dcs().count(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}

Dc* DrawingDc(HDC h) {
  Dc* dc = DcFromHandle(h);
  if (dc && (dc->memory || dc->info)) {
    // Memory DCs only hold a source bitmap; information contexts never draw.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

void Record(Dc* dc, Op&& op) {
  if (!dc->inPage) return;
  dc->page.push_back(std::move(op));
  if (dc->immediate) PlayNow(dc);
}

// Called when a DEVMODE change or deletion makes realized fonts stale.
void ForgetFonts(Dc* dc) {
  dc->faces.clear();
  dc->facesRead = false;
  dc->fontCache.clear();
}

}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI HDC WINAPI CreateDCW(LPCWSTR, LPCWSTR pwszDevice, LPCWSTR, const DEVMODEW* pdm) {
  return OpenPrinterDc(pwszDevice, pdm, false);
}

WINGDIAPI HDC WINAPI CreateICW(LPCWSTR, LPCWSTR pszDevice, LPCWSTR, const DEVMODEW* pdm) {
  return OpenPrinterDc(pszDevice, pdm, true);
}

namespace kolv::gdi {
void RegisterDc(Dc* dc) {
  std::lock_guard<std::mutex> guard(g_dcLock);
  Dcs().insert(dc);
}
}  // namespace kolv::gdi

WINGDIAPI HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (hdc && !DcFromHandle(hdc)) return nullptr;
  auto dc = std::make_unique<Dc>();
  dc->memory = true;
  dc->hpen = GetStockObject(BLACK_PEN);
  dc->hbrush = GetStockObject(WHITE_BRUSH);
  dc->hfont = GetStockObject(SYSTEM_FONT);
  std::lock_guard<std::mutex> guard(g_dcLock);
  Dcs().insert(dc.get());
  return reinterpret_cast<HDC>(dc.release());
}

WINGDIAPI HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return nullptr;
  // A page in progress keeps its device; memory DCs have none.
  if (dc->memory || dc->inPage || !lpdm || lpdm->dmSize < offsetof(DEVMODEW, dmFields)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(0);
  std::unique_ptr<Pdev> fresh = EnablePdev(dc, CopyDevmode(lpdm));
  if (!fresh) return nullptr;
  Pdev* old = dc->pdev.get();
  if (auto reset = dc->driver->Get<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV); reset && !reset(old->dhpdev, fresh->dhpdev)) {
    const DWORD err = GetLastError();
    DisablePdev(dc, fresh.get(), false);
    SetLastError(err ? err : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DisablePdev(dc, old, true);
  dc->pdev = std::move(fresh);
  ForgetFonts(dc);
  if (!EnableSurface(dc, dc->pdev.get())) return nullptr;
  if (dc->inDoc) {
    // The new PDEV continues the document that is open.
    if (auto start = dc->driver->Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc))
      if (!start(dc->pdev->pso, dc->docName.data(), dc->jobId)) return nullptr;
  }
  return hdc;
}

WINGDIAPI BOOL WINAPI DeleteDC(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  if (dc->inDoc) AbortDoc(hdc);
  {
    std::lock_guard<std::mutex> guard(g_dcLock);
    Dcs().erase(dc);
  }
  ForgetFonts(dc);
  if (dc->immediate) {
    // The surface belongs to whoever made the DC.
    if (dc->pdev->pso) EngUnlockSurface(dc->pdev->pso);
    dc->pdev->pso = nullptr;
  } else if (dc->pdev) {
    DisablePdev(dc, dc->pdev.get(), true);
  }
  if (dc->printer) ClosePrinter(dc->printer);
  delete dc;
  return TRUE;
}

WINGDIAPI int WINAPI GetDeviceCaps(HDC hdc, int index) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? Cap(dc, index) : 0;
}

WINGDIAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return -1;
  auto esc = dc->memory ? nullptr : dc->driver->Get<PFN_DrvEscape>(INDEX_DrvEscape);
  if (!esc || cjInput < 0 || cjOutput < 0 || (cjInput && !lpInData) || (cjOutput && !lpOutData)) {
    if (!esc) SetLastError(ERROR_NOT_SUPPORTED);
    else SetLastError(ERROR_INVALID_PARAMETER);
    return esc ? -1 : 0;
  }
  return int(esc(dc->pdev->pso, ULONG(iEscape), ULONG(cjInput), const_cast<char*>(lpInData), ULONG(cjOutput),
                 lpOutData));
}

WINGDIAPI int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
  // The escapes GDI implements itself; the rest pass through, with no
  // output size known.
  switch (iEscape) {
    case NEWFRAME: return EndPage(hdc) > 0 && StartPage(hdc) > 0 ? 1 : -1;
    case ABORTDOC: return AbortDoc(hdc) > 0 ? 1 : -1;
    case ENDDOC: return EndDoc(hdc) > 0 ? 1 : -1;
    case STARTDOC: {
      std::u16string name;
      for (int i = 0; pvIn && i < cjIn && pvIn[i]; ++i) name += char16_t(BYTE(pvIn[i]));
      DOCINFOW di{sizeof(DOCINFOW), name.c_str(), nullptr, nullptr, 0};
      return StartDocW(hdc, &di) > 0 ? 1 : -1;
    }
  }
  return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, static_cast<LPSTR>(pvOut));
}
