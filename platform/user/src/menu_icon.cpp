// System menus, icons, painting of headless windows, and the common
// controls' registration.
#include <kgdi.h>
#include <libloaderapi.h>
#include <winddi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "user.h"

namespace kolv::user {
namespace {

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
};

struct Menu;
std::set<const Menu*>& LiveMenus() {
  static std::set<const Menu*> menus;
  return menus;
}

struct Menu : Extra {
  Menu() { Standard(); LiveMenus().insert(this); }
  ~Menu() override { LiveMenus().erase(this); }
  void Standard() { items = {{MF_STRING, SC_CLOSE, u"&Close"}}; }
  std::vector<MenuItem> items;
};

Menu* FromMenu(HMENU h) {
  auto* m = reinterpret_cast<Menu*>(h);
  if (!h || !LiveMenus().count(m)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return m;
}

struct Icon {
  HBITMAP bitmap = nullptr;
  SIZE size{};
  bool shared = false;  // loaded from a module: lives as long as the process
};

// Icons loaded from modules live as long as the process, so the tables are
// never torn down (nor the icons freed after the graphics layer is gone).
std::set<Icon*>& LiveIcons() {
  static auto& icons = *new std::set<Icon*>;
  return icons;
}

Icon* FromIcon(HICON h) {
  auto* i = reinterpret_cast<Icon*>(h);
  if (!h || !LiveIcons().count(i)) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return nullptr;
  }
  return i;
}

HICON NewIcon(HBITMAP bm, SIZE size, bool shared) {
  auto* i = new Icon{bm, size, shared};
  LiveIcons().insert(i);
  return reinterpret_cast<HICON>(i);
}

// The stand-in for the system's application icon: a framed 32 x 32 square.
HBITMAP PlainIcon() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 32;
  info.bmiHeader.biHeight = -32;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bm || !bits) return nullptr;
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) px[y * 32 + x] = (x == 0 || y == 0 || x == 31 || y == 31) ? 0x404040 : 0xC0C0C0;
  return bm;
}

std::u16string WithoutAmpersand(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s)
    if (c != u'&') out += c;
  return out;
}

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::map<HDC, HSURF>& PaintSurfaces() {
  static std::map<HDC, HSURF> surfaces;
  return surfaces;
}

std::map<HWND, Painting>& Paintings() {
  static std::map<HWND, Painting> paintings;
  return paintings;
}

}  // namespace

bool LastPainting(HWND window, Painting* painting) {
  auto it = Paintings().find(window);
  if (it == Paintings().end() || !FromHandle(window)) return false;
  *painting = it->second;
  return true;
}

LRESULT DefMenuIconProc(Wnd* w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETICON: {
      const int which = wp == ICON_BIG ? ICON_BIG : ICON_SMALL;
      HICON old = w->icons[which];
      w->icons[which] = reinterpret_cast<HICON>(lp);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(w->icons[wp == ICON_BIG ? ICON_BIG : ICON_SMALL]);
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageW(w->h(), WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: w->style |= WS_MINIMIZE; break;
        case SC_RESTORE: w->style &= ~WS_MINIMIZE; break;
      }
      return 0;
  }
  return 0;
}

std::string SystemMenuCommand(HWND window, std::u16string_view item) {
  Wnd* w = FromHandle(window);
  if (!w) return "no such window";
  std::string why;
  if (!Usable(w, &why)) return why;
  HMENU h = GetSystemMenu(window, FALSE);
  Menu* m = FromMenu(h);
  if (!m) return Describe(w) + " has no system menu";
  // A number names the command, anything else the item's text.
  std::string narrow(item.begin(), item.end());
  char* end = nullptr;
  const unsigned long id = narrow.empty() ? 0 : std::strtoul(narrow.c_str(), &end, 0);
  const bool byId = !narrow.empty() && end && !*end;
  for (const MenuItem& it : m->items) {
    if (it.flags & MF_SEPARATOR) continue;
    if (byId ? it.id != id : !SameText(WithoutAmpersand(it.text), WithoutAmpersand(item))) continue;
    if (it.flags & (MF_GRAYED | MF_DISABLED)) return "the system-menu item \"" + narrow + "\" is disabled";
    SendMessageW(window, WM_SYSCOMMAND, it.id, 0);
    return {};
  }
  return "the system menu has no item \"" + narrow + "\"";
}

}  // namespace kolv::user

using namespace kolv::user;

WINUSERAPI HMENU WINAPI GetSystemMenu(HWND hWnd, BOOL bRevert) {
  Wnd* w = FromHandle(hWnd);
  if (!w || !(w->style & WS_SYSMENU)) return nullptr;
  auto* m = dynamic_cast<Menu*>(w->sysMenu.get());
  if (!m) {
    w->sysMenu = std::make_unique<Menu>();
    m = static_cast<Menu*>(w->sysMenu.get());
  }
  if (bRevert) {
    m->Standard();
    return nullptr;
  }
  return reinterpret_cast<HMENU>(m);
}

WINUSERAPI BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  Menu* m = FromMenu(hMenu);
  if (!m) return FALSE;
  if (uFlags & ~(MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only text items and separators here
    return FALSE;
  }
  MenuItem item{uFlags, (uFlags & MF_SEPARATOR) ? 0 : uIDNewItem, {}};
  if (!(uFlags & MF_SEPARATOR) && lpNewItem) item.text = lpNewItem;
  m->items.push_back(std::move(item));
  return TRUE;
}

WINUSERAPI int WINAPI GetMenuItemCount(HMENU hMenu) {
  Menu* m = FromMenu(hMenu);
  return m ? int(m->items.size()) : -1;
}

WINUSERAPI UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
  Menu* m = FromMenu(hMenu);
  if (!m || nPos < 0 || size_t(nPos) >= m->items.size()) return UINT(-1);
  return UINT(m->items[size_t(nPos)].id);
}

WINUSERAPI int WINAPI GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
  Menu* m = FromMenu(hMenu);
  if (!m) return 0;
  const MenuItem* found = nullptr;
  if (flags & MF_BYPOSITION) {
    if (uIDItem < m->items.size()) found = &m->items[uIDItem];
  } else {
    for (const MenuItem& it : m->items)
      if (!(it.flags & MF_SEPARATOR) && it.id == uIDItem) found = found ? found : &it;
  }
  if (!found) return 0;
  if (!lpString || cchMax <= 0) return int(found->text.size());
  return int(CopyOut(found->text, lpString, size_t(cchMax)));
}

WINUSERAPI HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // Loading the same icon again answers the same handle, as on Windows.
  static auto& loaded = *new std::map<std::pair<HINSTANCE, ULONG_PTR>, HICON>;
  const bool byId = IS_INTRESOURCE(lpIconName);
  const auto key = std::make_pair(hInstance, reinterpret_cast<ULONG_PTR>(lpIconName));
  if (byId) {
    auto it = loaded.find(key);
    if (it != loaded.end()) return it->second;
  }
  SIZE size{32, 32};
  HBITMAP bm = (!hInstance && lpIconName == IDI_APPLICATION) ? PlainIcon()
                                                              : LoadPackedDib(hInstance, lpIconName, RT_ICON, &size);
  if (!bm) return nullptr;
  HICON icon = NewIcon(bm, size, true);
  if (byId) loaded[key] = icon;
  return icon;
}

WINUSERAPI BOOL WINAPI DestroyIcon(HICON hIcon) {
  Icon* i = FromIcon(hIcon);
  if (!i) return FALSE;
  if (i->shared) return TRUE;  // loaded icons are not freed
  LiveIcons().erase(i);
  DeleteObject(i->bitmap);
  delete i;
  return TRUE;
}

WINUSERAPI BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
  Icon* i = FromIcon(hIcon);
  if (!i) return FALSE;
  HDC mem = CreateCompatibleDC(nullptr);
  if (!mem) return FALSE;
  HGDIOBJ old = SelectObject(mem, i->bitmap);
  const BOOL ok = BitBlt(hDC, X, Y, i->size.cx, i->size.cy, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  return ok;
}

WINUSERAPI BOOL WINAPI IsIconic(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

WINUSERAPI int WINAPI GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return 32;
  }
  return 0;
}

namespace {
// A DC on a surface of its own, released by ReleaseDC.
HDC NewSurfaceDc(RECT rc) {
  const SIZEL size{std::max<LONG>(1, rc.right - rc.left), std::max<LONG>(1, rc.bottom - rc.top)};
  HBITMAP bm = EngCreateBitmap(size, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  if (!bm) return nullptr;
  HSURF surface = reinterpret_cast<HSURF>(bm);
  // Erased to the dialog colour, as WM_ERASEBKGND would.
  if (SURFOBJ* so = EngLockSurface(surface)) {
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    const uint32_t rgb = uint32_t(GetRValue(face)) << 16 | uint32_t(GetGValue(face)) << 8 | GetBValue(face);
    for (LONG y = 0; y < size.cy; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(so->pvScan0) + y * so->lDelta);
      std::fill(row, row + size.cx, rgb);
    }
    EngUnlockSurface(so);
  }
  HDC dc = kolv::CreateSurfaceDC(surface);
  if (!dc) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  PaintSurfaces()[dc] = surface;
  return dc;
}
}  // namespace

WINUSERAPI HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  RECT rc{};
  if (!lpPaint || !GetClientRect(hWnd, &rc)) return nullptr;
  HDC dc = NewSurfaceDc(rc);
  if (!dc) return nullptr;
  *lpPaint = PAINTSTRUCT{};
  lpPaint->hdc = dc;
  lpPaint->fErase = TRUE;
  lpPaint->rcPaint = rc;
  return dc;
}

WINUSERAPI BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  auto it = PaintSurfaces().find(lpPaint->hdc);
  if (it == PaintSurfaces().end()) return FALSE;
  // What the window painted is kept for the renderer (a minimised window
  // shows nothing else).
  if (SURFOBJ* so = EngLockSurface(it->second)) {
    kolv::user::Painting& p = kolv::user::Paintings()[hWnd];
    p.w = so->sizlBitmap.cx;
    p.h = so->sizlBitmap.cy;
    p.px.resize(size_t(p.w) * size_t(p.h));
    for (LONG y = 0; y < p.h; ++y)
      std::memcpy(&p.px[size_t(y) * size_t(p.w)], static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta, size_t(p.w) * 4);
    EngUnlockSurface(so);
  }
  return ReleaseDC(nullptr, lpPaint->hdc) == 1;
}

// A window's DC (the screen's for NULL) draws on a surface of its own that
// nobody shows: it serves to measure and list fonts as on the display.
WINUSERAPI HDC WINAPI GetDC(HWND hWnd) {
  RECT rc{0, 0, 1, 1};
  if (hWnd != nullptr && !GetClientRect(hWnd, &rc)) return nullptr;
  return NewSurfaceDc(rc);
}

WINUSERAPI int WINAPI ReleaseDC(HWND, HDC hDC) {
  auto it = PaintSurfaces().find(hDC);
  if (it == PaintSurfaces().end()) return 0;
  DeleteDC(it->first);
  EngDeleteSurface(it->second);
  PaintSurfaces().erase(it);
  return 1;
}

namespace {
DWORD g_iccAsked = 0;
}

DWORD kolv::user::CommonControlClassesAsked() { return g_iccAsked; }

WINUSERAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_iccAsked |= picce->dwICC;
  return TRUE;
}
